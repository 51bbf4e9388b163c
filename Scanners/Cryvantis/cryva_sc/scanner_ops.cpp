/* The three operations the server asks for besides scans: reconfigure (302), after
 * the device or channel configuration was edited; initialise values (304), which
 * takes the present readings as the new zero of referenced channels; and reset
 * counters (303).
 *
 * Called by the main loop (scanner_main.cpp) with the delivery gate open. Each sets
 * the busy flag, and ends with scanner_operation_done; a failure returns -1 with
 * errno and the main loop posts its message and reinitialises the device, so the
 * busy flag stays set until that initialisation completes. */
#include "scanner.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include "VNT_SECDIR.h"
#include "VNT_UTIL.h"
#include "VNT_CHANFILE.h"
#include "VNT_COMMSTAT.h"
#include "VNT_CONFIG.h"
#include "VNT_SAVED.h"

/* The configuration cannot be read any more: the driver stops with the error. */
[[noreturn]] static void configuration_lost(void)
{
    int code = errno;
    scanner_post_failure(dev_handler_table.config_error_format, code, 0);
    scanner_exit(code);
}

int scanner_reread_configuration(int reloaded[CHANNEL_KINDS_PER_DEVICE])
{
    DeviceConfig fresh;

    if (cfg_read_device_config(&fresh, (int)sizeof fresh) == -1)
        configuration_lost();
    int link_changed = memcmp(&fresh.connection, &scanner_config.connection, sizeof fresh.connection) != 0;
    scanner_config = fresh;
    memcpy(scanner_record->device_config, &fresh, sizeof fresh);

    const ChannelPrefix *comm = scanner_comm_prefix();
    if (comm)
        comm_status_open(scanner_record, comm);

    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE; kind++) {
        if (reloaded)
            reloaded[kind] = 0;
        if (!running.load() || !scanner_kind_served(kind))
            continue;
        KindView *view = &kind_views[kind];
        int r = cfg_reload_channel_file(kind, view->header);
        if (r == -1)
            configuration_lost();
        if (r == 0)
            continue;
        if (kind == KIND_AI || kind == KIND_CI)
            scanner_clear_references(view);
        if (reloaded)
            reloaded[kind] = 1;
    }
    return link_changed;
}

int scanner_reconfigure(void)
{
    int reloaded[CHANNEL_KINDS_PER_DEVICE];
    int sum = 0, failure = 0;

    scanner_set_busy(1);
    /* New connection settings (or another model) take effect only through a new
     * link and a configuration of every kind: the open hook of the initialisation
     * replaces the link it finds open. */
    if (scanner_reread_configuration(reloaded) && running.load()) {
        scanner_init_device(0);
        return 0;
    }
    for (int kind = 0; kind < CHANNEL_KINDS_PER_DEVICE && running.load(); kind++) {
        if (!reloaded[kind])
            continue;
        KindView *view = &kind_views[kind];
        int result = dev_handler_table.configure[kind](&scanner_config, view->count, view->configuration);
        if (result != 0 && sum == 0)
            failure = errno;
        sum += result;
    }
    if (sum != 0) {
        errno = failure;
        return -1;
    }
    dev_after_configure();
    if (scanner_scan(1) == -1)
        return -1;
    return scanner_operation_done();
}

int scanner_rereference(uint16_t count, ChannelConfig *records, float *references, float *values,
                        ChannelStatus *status, int kind)
{
    int changed = 0;
    for (int i = 0; i < count; i++) {
        float next = 0.0f;
        if (!(status[i] & ST_INVALID) && (status[i] & ST_ANALOGUE) &&
            (records[i].ChannelFlags & AnalogChannelFlags::ReferenceEnable))
            next = float_add(&references[i], &values[i]);
        if (references[i] != next || isnan(references[i])) {
            references[i] = next;
            changed = 1;
        }
    }
    if (changed) {
        char stem[sizeof scanner_record->directory + 1];
        saved_values_write(text_copy_field(stem, scanner_record->directory, (int)sizeof scanner_record->directory),
                           kind, references, records, count);
    }
    return 0;
}

int scanner_init_values(void)
{
    static const int referenced[] = {KIND_AI, KIND_CI};
    scanner_set_busy(1);
    for (int kind : referenced) {
        KindView *view = &kind_views[kind];
        if (scanner_kind_served(kind))
            scanner_rereference(view->count, view->configuration, view->references, view->evaluated_values,
                                view->evaluated_status, kind);
    }
    if (scanner_scan(0) == -1)
        return -1;
    return scanner_operation_done();
}

int scanner_reset_counters(void)
{
    KindView *view = &kind_views[KIND_CI];
    if (!scanner_kind_served(KIND_CI))
        return 0;
    scanner_set_busy(1);
    if (dev_reset_counters((DeviceConfig *)scanner_record->device_config, view->count, view->configuration) == -1)
        return -1;
    if (scanner_scan(0) == -1)
        return -1;
    return scanner_operation_done();
}
