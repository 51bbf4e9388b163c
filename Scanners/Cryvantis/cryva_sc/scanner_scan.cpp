/* The scan cycle: every served kind read through its scan handler, evaluated
 * channel by channel inside the kind's message batch, and published into its
 * channel data section.
 *
 * Called by the device initialisation loop and reconfigure (forced) and by the main
 * loop, initialise values and reset counters (not forced). Kinds go in the order
 * ci, do, ao, di, ai. Output kinds hold their section's lock from before the scan
 * handler until publishing is done, so no request can change between reading it
 * and answering it; input kinds take it only for evaluation and publishing, so the
 * instrument traffic runs without it. */
#include "scanner.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "VNT_COMMSTAT.h"
#include "VNT_REPORT.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_MESSAGE.h"

/* A kind whose channel event section is missing cannot send its channel messages:
 * that is said once, and stays standing in place of a cleared message. */
static void note_missing_event_section(int kind, int code)
{
    static int noted[CHANNEL_KINDS_PER_DEVICE];
    if (noted[kind])
        return;
    noted[kind] = 1;
    char prefix[3];
    text_copy_field(prefix, kind_views[kind].header->prefix.code, 2);
    snprintf(scanner_standing_notice, sizeof scanner_standing_notice, "CAN'T SEND MESSAGES OF %s -%04d", prefix,
             code & 0xFFF);
    report_message("%s", scanner_standing_notice);
}

void scanner_evaluate_and_publish(int kind, KindView *view, int forced)
{
    if (msg_batch_begin(view->header) != 0)
        note_missing_event_section(kind, errno);
    eval_kind(kind, view, forced);
    memcpy(view->published_status, view->evaluated_status, (size_t)view->count * sizeof(ChannelStatus));
    view->header->last_error = 0;
    if (scanner_kind_analogue(kind))
        memcpy(view->published_values, view->evaluated_values, (size_t)view->count * sizeof(float));
    msg_batch_end();
    section_notify(view->data_section, 0);
    section_unlock(view->data_section);
}

/* The communication statistics count every transfer and are brought up to date
 * after each kind's commands, whatever their result, before that kind's readings
 * are published: a reader that sees a scan's readings sees the traffic that
 * brought them, and a scan that fails part-way has shown what it sent. A publish
 * whose counts did not change only looks at the reset requests. */
static void publish_statistics(void)
{
    int code = errno;
    comm_status_publish();
    errno = code;
}

int scanner_scan(int forced)
{
    static const int order[] = {KIND_CI, KIND_DO, KIND_AO, KIND_DI, KIND_AI};
    int total = 0, handlers_ran = 0, last_result = 0;

    if (!running.load())
        return 0;
    for (int kind : order) {
        Timestamp start, now;
        timestamp_now(&start);
        if (scanner_kind_served(kind)) {
            KindView *view = &kind_views[kind];
            int output = scanner_kind_output(kind);
            if (output && section_lock(view->data_section) != 0)
                return -1;
            int result = dev_handler_table.scan[kind]((DeviceConfig *)scanner_record->device_config, view->count,
                                                      view->configuration, view->evaluated_status,
                                                      view->evaluated_values);
            publish_statistics();
            handlers_ran = 1;
            last_result = result;
            if (result == -1 || result == 2) {
                int code = errno;
                if (output)
                    section_unlock(view->data_section);
                errno = code;
                if (result == -1)
                    return -1;
            } else {
                if (!output && section_lock(view->data_section) != 0)
                    return -1;
                scanner_evaluate_and_publish(kind, view, forced);
                timestamp_now(&now);
                view->header->last_scan_ms = timestamp_diff_ms(&now, &start);
                total += view->header->last_scan_ms;
            }
        }
        if (!running.load())
            break;
    }
    if (handlers_ran && last_result != 2)
        scanner_record->last_cycle_ms = total;
    return 0;
}
