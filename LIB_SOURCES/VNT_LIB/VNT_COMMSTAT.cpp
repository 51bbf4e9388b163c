/* VNT_COMMSTAT: the communication-statistics pseudo-device (see VNT_COMMSTAT.h).
 *
 * Set-up fills the pseudo-device's channel configuration (ten records per port) and
 * takes the port text from the device type's extension library. Every transfer is
 * counted at once; the counters reach the channels through the channel value
 * publishers (which evaluate them like any other group's) when comm_status_publish
 * runs: after each channel kind's commands in every scan, at every failed
 * transfer, at the open and the close, and at a count when the last publish is
 * older than COMM_PUBLISH_BOUND_MS.
 * A publish costs four section locks and a message batch, far more than a
 * transfer on a fast link, so publishing at every count would make the statistics
 * the largest part of a scan; a reader is at most one scan behind instead. The
 * counters, the published status words and the published values live in one block
 * of ports x 120 bytes.
 *
 * Called by the driver's start-up, reconfigure and stop (open, close) and by the
 * instrument link (the comm_count_* functions), all on the driver's main thread; the
 * lock object still serialises publishing within the process, and the data
 * section's lock keeps the server's reset requests and our reading of them apart. */
#include "VNT_COMMSTAT.h"

#include "VNT_EXTLIB.h"
#include "VNT_MESSAGE.h"
#include "VNT_PUBLISH.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" const CommStatusChannel comm_status_channels[COMM_CHANNELS_PER_PORT] = {
    {"ST", "STATUS", "ENABLED", "DISABLED", KIND_DO},
    {"RS", "RESET COUNTS", "RESET", "NORESET", KIND_DO},
    {"RB", "RECEIVE BYTES", "BYTES", "", KIND_AO},
    {"RP", "RECEIVE PACKETS", "PACKETS", "", KIND_AO},
    {"RT", "RECEIVE TIMEOUTS", "TIMEOUTS", "", KIND_AO},
    {"RE", "RECEIVE COMM ERRORS", "ERRORS", "", KIND_AO},
    {"RC", "RECEIVE CRC ERRORS", "ERRORS", "", KIND_AO},
    {"TB", "TRANSMIT BYTES", "BYTES", "", KIND_AO},
    {"TP", "TRANSMIT PACKETS", "PACKETS", "", KIND_AO},
    {"TE", "TRANSMIT ERRORS", "ERRORS", "", KIND_AO},
};

namespace {

const int ROW_STATUS = 0;      /* ST: the port is active */
const int ROW_RESET = 1;       /* RS: the operator's reset request */
const int SLOT_ACTIVE = 0;
const uint16_t BYTES_PER_CHANNEL = 8;
const int TEXT_FIELD = 32;     /* HighStateText / LowStateText */

/* The block's three parts, ports x 10 entries each. */
struct PortCounters {
    uint32_t (*counters)[COMM_CHANNELS_PER_PORT];
    uint32_t *status;
    float *values;
};

struct CommState {
    int active;
    int first_publish;
    ChannelPrefix prefix;
    char port_text[COMM_PORT_TEXT_SIZE];
    SectionHeader *data;
    SectionHeader *conf;
    int ports;
    uint32_t *requests; /* the data section's status words: the RS requests */
    void *block;
    PortCounters port;
    DWORD published_at; /* tick count of the last publish */
    char computer[MSG_COMPUTER_SIZE];
    char user[MSG_USER_SIZE];
    CRITICAL_SECTION lock;
    int lock_made;
};

CommState g_comm;

void make_lock(void)
{
    if (!g_comm.lock_made) {
        InitializeCriticalSection(&g_comm.lock);
        g_comm.lock_made = 1;
    }
}

void free_block(void)
{
    free(g_comm.block);
    g_comm.block = nullptr;
    memset(&g_comm.port, 0, sizeof g_comm.port);
    g_comm.ports = 0;
}

/* The port text from the type's extension library; "" without one. */
void read_port_text(const DeviceRecord *device, const char *type_name)
{
    memset(g_comm.port_text, 0, sizeof g_comm.port_text);
    HMODULE library = ext_load_library_named(type_name);
    if (!library)
        return;
    ExGetConfigPortFn get_port = (ExGetConfigPortFn)(void *)ext_entry(library, EX_GET_CONFIG_PORT);
    if (get_port)
        get_port(device, COMM_PORT_TEXT_SIZE - 1, g_comm.port_text);
    g_comm.port_text[COMM_PORT_TEXT_SIZE - 1] = '\0';
    FreeLibrary(library);
}

/* The data and configuration sections, when both hold every channel of the ports. */
int open_sections(void)
{
    g_comm.data = secdir_data_section(&g_comm.prefix);
    g_comm.conf = secdir_conf_section(&g_comm.prefix);
    ChannelDataHeader *header = secdir_data_header(&g_comm.prefix);
    if (!g_comm.data || !g_comm.conf || !header || header->bytes_per_channel != BYTES_PER_CHANNEL)
        return -1;
    int ports = header->channel_count / COMM_CHANNELS_PER_PORT;
    if (ports < 1)
        return -1;
    int64_t channels = (int64_t)ports * COMM_CHANNELS_PER_PORT;
    if (secdir_section_length(g_comm.data) < (int64_t)sizeof *header + channels * BYTES_PER_CHANNEL ||
        secdir_section_length(g_comm.conf) < channels * (int64_t)sizeof(ChannelConfig))
        return -1;
    g_comm.ports = ports;
    g_comm.requests = secdir_status_array(&g_comm.prefix);
    return g_comm.requests ? 0 : -1;
}

int allocate_block(void)
{
    size_t channels = (size_t)g_comm.ports * COMM_CHANNELS_PER_PORT;
    g_comm.block = calloc(channels, 3 * sizeof(uint32_t));
    if (!g_comm.block)
        return -1;
    uint32_t *words = (uint32_t *)g_comm.block;
    g_comm.port.counters = (uint32_t(*)[COMM_CHANNELS_PER_PORT])words;
    g_comm.port.status = words + channels;
    g_comm.port.values = (float *)(words + 2 * channels);
    return 0;
}

/* One tag or description: the name, the device number and the port as they are
 * present, and the row's suffix. */
void format_name(char *out, size_t size, const char *name, uint16_t number, int port, const char *suffix)
{
    if (number && port)
        snprintf(out, size, "%1.5s_%d_%03d_%s", name, number, port, suffix);
    else if (number)
        snprintf(out, size, "%1.9s_%d_%s", name, number, suffix);
    else if (port)
        snprintf(out, size, "%1.8s_%03d_%s", name, port, suffix);
    else
        snprintf(out, size, "%1.12s_%s", name, suffix);
}

} // namespace

extern "C" {

void comm_status_fill_port(const char *name, uint16_t number, int port, ChannelConfig *records)
{
    char text[96];
    memset(records, 0, COMM_CHANNELS_PER_PORT * sizeof *records);
    for (int r = 0; r < COMM_CHANNELS_PER_PORT; r++) {
        const CommStatusChannel *row = &comm_status_channels[r];
        ChannelConfig *record = &records[r];
        record->ChannelFlags = AnalogChannelFlags::Enable; /* the same bit in both layouts */
        format_name(text, sizeof text, name, number, port, row->tag_suffix);
        chan_tag_set(record, text);
        format_name(text, sizeof text, name, number, port, row->description_suffix);
        chan_description_set(record, text);
        record->Type = row->kind;
        if (row->kind == KIND_DO) {
            bool with_port = r == ROW_STATUS && g_comm.port_text[0];
            snprintf(record->digital.HighStateText, TEXT_FIELD, with_port ? "%s %s" : "%s", row->units_or_on_text,
                     g_comm.port_text);
            snprintf(record->digital.LowStateText, TEXT_FIELD, with_port ? "%s %s" : "%s", row->off_text,
                     g_comm.port_text);
        } else {
            chan_units_set(record, row->units_or_on_text);
        }
    }
}

void comm_status_open(const DeviceRecord *device, const ChannelPrefix *prefix)
{
    make_lock();
    /* What was counted since the last publish is shown before the counters start
     * again. Off first: a count during the set-up must never reach the block freed
     * here. */
    comm_status_publish();
    EnterCriticalSection(&g_comm.lock);
    g_comm.active = 0;
    free_block();
    LeaveCriticalSection(&g_comm.lock);
    if (!device || !prefix)
        return;

    /* Read once: the names go with every alarm record of the counters, and asking
     * the system for them costs registry reads at every publish. */
    msg_system_names(g_comm.computer, g_comm.user);
    g_comm.first_publish = 1;
    g_comm.prefix = *prefix;
    char type_name[sizeof device->type_name + 1], name[sizeof device->type_name + 1];
    text_copy_field(type_name, device->type_name, sizeof device->type_name);
    snprintf(name, sizeof name, "%s", type_name);
    CharUpperBuffA(name, (DWORD)strlen(name));
    read_port_text(device, type_name);

    if (open_sections() < 0 || allocate_block() < 0) {
        free_block();
        return;
    }
    if (section_lock(g_comm.conf) < 0) {
        free_block();
        return;
    }
    g_comm.port.counters[0][SLOT_ACTIVE] = device->running;
    ChannelConfig *records = (ChannelConfig *)section_data(g_comm.conf);
    for (int p = 0; p < g_comm.ports; p++)
        comm_status_fill_port(name, device->device_number, p, records + COMM_CHANNELS_PER_PORT * p);
    ChannelDataHeader *header = secdir_data_header(&g_comm.prefix);
    if (header)
        timestamp_now(&header->config_time);
    section_notify(g_comm.conf, 0);
    section_unlock(g_comm.conf);

    g_comm.active = 1;
    comm_status_publish();
}

void comm_status_publish(void)
{
    if (!g_comm.active)
        return;
    EnterCriticalSection(&g_comm.lock);
    if (!g_comm.active || section_lock(g_comm.data) < 0) {
        LeaveCriticalSection(&g_comm.lock);
        return;
    }
    bool words_changed = false, values_changed = false;
    for (int p = 0; p < g_comm.ports; p++) {
        uint32_t *counters = g_comm.port.counters[p];
        int first = COMM_CHANNELS_PER_PORT * p;
        /* The reset comes before ST is decided: it clears the active marker too,
         * and ST must show DISABLED from this publish until the port's next count. */
        if (g_comm.requests[first + ROW_RESET] & 1u) {
            memset(counters, 0, COMM_CHANNELS_PER_PORT * sizeof *counters);
            g_comm.port.status[first + ROW_RESET] &= ~1u;
            words_changed = true;
        }
        uint32_t active = counters[SLOT_ACTIVE] ? 1u : 0u;
        if ((g_comm.port.status[first + ROW_STATUS] & 1u) != active) {
            g_comm.port.status[first + ROW_STATUS] = (g_comm.port.status[first + ROW_STATUS] & ~1u) | active;
            words_changed = true;
        }
        for (int k = 0; k < COMM_CHANNELS_PER_PORT; k++) {
            float value = (float)counters[k];
            if (g_comm.port.values[first + k] != value) {
                g_comm.port.values[first + k] = value;
                values_changed = true;
            }
        }
    }

    /* Under the lock taken for the requests: the publishers nest their batches
     * inside it. Each publisher runs only when its channels changed; the first
     * publish is forced and shows every channel. */
    int last = g_comm.ports * COMM_CHANNELS_PER_PORT, forced = g_comm.first_publish;
    if (forced || words_changed)
        pub_digital_values(forced, 0, &g_comm.prefix, 1, last, g_comm.port.status, g_comm.computer, g_comm.user);
    if (forced || values_changed)
        pub_analog_values(forced, 0, &g_comm.prefix, 1, last, g_comm.port.values, g_comm.computer, g_comm.user);
    g_comm.first_publish = 0;
    g_comm.published_at = GetTickCount();
    section_unlock(g_comm.data);
    LeaveCriticalSection(&g_comm.lock);
}

void comm_status_close(void)
{
    if (!g_comm.active)
        return;
    for (int p = 0; p < g_comm.ports; p++)
        g_comm.port.counters[p][SLOT_ACTIVE] = 0;
    comm_status_publish();
    EnterCriticalSection(&g_comm.lock);
    free_block();
    g_comm.active = 0;
    memset(g_comm.port_text, 0, sizeof g_comm.port_text);
    LeaveCriticalSection(&g_comm.lock);
}

int comm_status_add(uint16_t port, uint32_t amount, uint16_t counter)
{
    /* Counters 1 and 2 are the ST and RS rows, which no count may move; anything
     * beyond 10 would land in another port's counters. */
    if (counter < COMM_COUNTER_FIRST || counter > COMM_COUNTER_LAST) {
        errno = EINVAL;
        return -1;
    }
    if (!g_comm.active)
        return 0;
    EnterCriticalSection(&g_comm.lock);
    if (!g_comm.active || port >= g_comm.ports) {
        int active = g_comm.active;
        LeaveCriticalSection(&g_comm.lock);
        if (!active)
            return 0;
        errno = EINVAL;
        return -1;
    }
    int slot = counter - 1;
    g_comm.port.counters[port][slot] += amount;
    g_comm.port.counters[port][SLOT_ACTIVE] = 1;
    if (port != 0)
        g_comm.port.counters[0][slot] += amount;
    /* A failure is shown at once: the operation it ends may not reach the end of a
     * scan for a while. So is a count long after the last publish (traffic outside
     * scans, an initialisation that keeps failing). */
    bool failure = counter == COMM_RX_TIMEOUTS || counter == COMM_RX_COMM_ERRORS || counter == COMM_RX_CRC_ERRORS ||
                   counter == COMM_TX_ERRORS;
    if (failure || GetTickCount() - g_comm.published_at >= COMM_PUBLISH_BOUND_MS)
        comm_status_publish(); /* the critical section is recursive within the thread */
    LeaveCriticalSection(&g_comm.lock);
    return 0;
}

#define COMM_COUNT(function, counter)                 \
    void function(uint16_t port, uint32_t amount)     \
    {                                                 \
        comm_status_add(port, amount, counter);       \
    }
COMM_COUNT(comm_count_rx_bytes, COMM_RX_BYTES)
COMM_COUNT(comm_count_rx_packets, COMM_RX_PACKETS)
COMM_COUNT(comm_count_rx_timeouts, COMM_RX_TIMEOUTS)
COMM_COUNT(comm_count_rx_comm_errors, COMM_RX_COMM_ERRORS)
COMM_COUNT(comm_count_rx_crc_errors, COMM_RX_CRC_ERRORS)
COMM_COUNT(comm_count_tx_bytes, COMM_TX_BYTES)
COMM_COUNT(comm_count_tx_packets, COMM_TX_PACKETS)
COMM_COUNT(comm_count_tx_errors, COMM_TX_ERRORS)
#undef COMM_COUNT

int comm_status_active(void)
{
    return g_comm.active;
}

int comm_status_ports(void)
{
    return g_comm.ports;
}

const char *comm_status_port_text(void)
{
    return g_comm.port_text;
}

} // extern "C"
