/* VNT_COMMSTAT: the communication-statistics pseudo-device of a device.
 *
 * The server names it with the comm-status ChannelPrefix that follows the device
 * records in "qd_device" and creates its channel data and configuration sections.
 * The driver opens it at start-up and at every reconfigure (comm_status_open), which
 * fills the channel configuration of every port; the instrument link counts every
 * transfer with the comm_count_* functions (port 0, the totals). The counters are
 * published as channel values through the channel value publishers by
 * comm_status_publish, which the scan cycle calls after each kind's commands; a failed
 * transfer (a time-out, a comm error, a transmit error) publishes at once, and so
 * does any count once COMM_PUBLISH_BOUND_MS have passed since the last publish, so
 * the channels are never more than one scan behind. An operator resets a port's
 * counts by writing 1 to its RS channel; the request is acted on at the next
 * publish. The driver closes it at the stop, which publishes once more.
 *
 * Ten channels per port, in row order ST RS RB RP RT RE RC TB TP TE; channel i of
 * the pseudo-device is row i mod 10 of port i / 10. While statistics are off (before
 * a successful open, after the close) every counting function does nothing. */
#ifndef VNT_COMMSTAT_H
#define VNT_COMMSTAT_H

#include <stdint.h>
#include "VNT_CHANNEL.h"
#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

#define COMM_CHANNELS_PER_PORT 10
#define COMM_PORT_TEXT_SIZE    21   /* up to 20 characters and a NUL */
#define COMM_NAME_MAX          12   /* characters of the device name used in the texts */
#define COMM_COUNTER_FIRST     3    /* comm_status_add's counters: 3 (RB) .. 10 (TE) */
#define COMM_COUNTER_LAST      10
#define COMM_PUBLISH_BOUND_MS  1000 /* a count publishes when the last publish is this old */

/* Counters of comm_status_add (slot = counter - 1). */
enum CommCounter {
    COMM_RX_BYTES = 3,
    COMM_RX_PACKETS = 4,
    COMM_RX_TIMEOUTS = 5,
    COMM_RX_COMM_ERRORS = 6,
    COMM_RX_CRC_ERRORS = 7,
    COMM_TX_BYTES = 8,
    COMM_TX_PACKETS = 9,
    COMM_TX_ERRORS = 10
};

/* One row of the constant channel table. */
typedef struct CommStatusChannel {
    char tag_suffix[16];
    char description_suffix[32];
    char units_or_on_text[32];
    char off_text[32];
    uint8_t kind; /* ChannelKind: KIND_DO for ST and RS, KIND_AO for the counters */
} CommStatusChannel;

extern const CommStatusChannel comm_status_channels[COMM_CHANNELS_PER_PORT];

void comm_status_open(const DeviceRecord *device, const ChannelPrefix *prefix);
void comm_status_close(void);
/* 0 when counted (or statistics are off); -1 with errno EINVAL for a counter
 * outside 3..10 or a port not below the number of ports. */
int comm_status_add(uint16_t port, uint32_t amount, uint16_t counter);
/* Brings the published channels up to date with the counters (and acts on the RS
 * requests); publishes only the channels that changed. */
void comm_status_publish(void);
void comm_status_fill_port(const char *name, uint16_t number, int port, ChannelConfig *records);

void comm_count_rx_bytes(uint16_t port, uint32_t amount);
void comm_count_rx_packets(uint16_t port, uint32_t amount);
void comm_count_rx_timeouts(uint16_t port, uint32_t amount);
void comm_count_rx_comm_errors(uint16_t port, uint32_t amount);
void comm_count_rx_crc_errors(uint16_t port, uint32_t amount);
void comm_count_tx_bytes(uint16_t port, uint32_t amount);
void comm_count_tx_packets(uint16_t port, uint32_t amount);
void comm_count_tx_errors(uint16_t port, uint32_t amount);

/* State for the driver's diagnostics and the tests: 1 while statistics are on; the
 * number of ports; the port text ("" when none). */
int comm_status_active(void);
int comm_status_ports(void);
const char *comm_status_port_text(void);

#ifdef __cplusplus
}
#endif

#endif
