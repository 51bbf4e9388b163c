/* The driver framework's own state and operations, shared by its modules:
 * scanner_main.cpp (start-up, the device initialisation loop, the main loop, marking
 * channels invalid, the stop), scanner_init.cpp (reading the configuration, mapping
 * the sections, the kind views, saving outputs), scanner_scan.cpp (the scan cycle),
 * scanner_eval.cpp (the evaluation of one channel) and scanner_ops.cpp (reconfigure,
 * initialise values, reset counters).
 *
 * Everything here lives from start-up to exit, one instance per process. The
 * request flags, the pending-scan counter and `running` are written by the
 * notification reader thread (scan_on_command) and read by the main thread, so they
 * are atomic; everything else is the main thread's alone. */
#ifndef CRYVA_SCANNER_H
#define CRYVA_SCANNER_H

#include <atomic>
#include <stdint.h>

#include "dev_handlers.h"
#include "kind_view.h"
#include "VNT_XML.h"

/* ---- requests, set by the notification handler ---- */
extern std::atomic<int> running;                  /* 1 until the stop code 31 */
extern std::atomic<int> pending_scans;            /* code 300, one each */
extern std::atomic<int> reconfigure_requested;    /* code 302 */
extern std::atomic<int> init_values_requested;    /* code 304 */
extern std::atomic<int> reset_counters_requested; /* code 303 */

/* ---- the device ---- */
extern DeviceRecord *scanner_record;   /* the own record in "qd_device"; never changes */
extern DeviceConfig scanner_config;    /* private copy, read from the device directory */

/* ---- output saving ---- */
extern uint8_t SaveOutputs, SaveByTag;
extern int32_t SaveRate;               /* ms; never below SCANNER_SAVE_RATE_MIN once read */
extern Timestamp scanner_next_save;
/* Set by the evaluation for a valid channel of the kind; only ao and do are saved. */
extern int scanner_save_needed[CHANNEL_KINDS_PER_DEVICE];
/* A save period below one second would make the idle pass spin at real-time
 * priority (and re-align the save time for ever when it is 0). */
#define SCANNER_SAVE_RATE_MIN 1000

/* ---- names put into alarm records ---- */
extern char scanner_computer[16];
extern char scanner_user[257];

/* Error codes the framework relies on. */
#define SCANNER_ERROR_CONFIG_TEXT XML_CONFIG_ERROR /* the configuration error text stands in xml_ErrorText */

/* ---- operations ---- */
void scan_on_command(int code);
/* The program: start-up, the main loop and the stop; never returns. */
[[noreturn]] void scanner_main(int argc, char **argv);
int scanner_init_device(int code);
int scanner_operation_done(void);
int scanner_mark_invalid(int code);
[[noreturn]] void scanner_exit(int code);

int scanner_init(void);
void scanner_save_outputs(void);
/* Zeroes the reference of every channel that is not enabled, not of Type 0 or 4,
 * or without ReferenceEnable. */
void scanner_clear_references(KindView *view);
/* Frees the private block of the kind views (at the stop). */
void scanner_free_views(void);

int scanner_scan(int forced);
/* Evaluation and publishing of one kind whose data section's lock the caller
 * holds; the lock is released. */
void scanner_evaluate_and_publish(int kind, KindView *view, int forced);

int scanner_reconfigure(void);
/* What a reconfigure reads again: the device configuration (into the private copy
 * and the device record; the statistics device is opened again for a changed port
 * text) and the channel files of the served kinds (a reloaded ai or ci kind has the
 * references cleared that its channels no longer take). The driver stops, with its
 * message, when either cannot be read. reloaded (may be null): per kind, 1 when its
 * file was reloaded. Returns 1 when the connection settings changed, else 0. */
int scanner_reread_configuration(int reloaded[CHANNEL_KINDS_PER_DEVICE]);
int scanner_init_values(void);
int scanner_reset_counters(void);
int scanner_rereference(uint16_t count, ChannelConfig *records, float *references, float *values,
                        ChannelStatus *status, int kind);

/* ---- helpers of the modules ---- */

/* Whether a kind's view is complete enough to be marked, scanned or published. */
int scanner_kind_served(int kind);
/* Analogue kinds (ai, ao, ci) carry a value per channel. */
static inline int scanner_kind_analogue(int kind) { return (kind & 1) == 0; }
static inline int scanner_kind_output(int kind) { return kind == KIND_AO || kind == KIND_DO; }

/* Sets (1) or clears (0) the record's busy flag under the device section's lock. */
void scanner_set_busy(int busy);

/* Posts a failure's message: the configuration error text (through "%s") when the
 * failure's own code is 1465, else format with code (masked to 12 bits unless
 * whole is set). errno is left as it was. */
void scanner_post_failure(const char *format, int code, int whole);

/* The device's communication-statistics prefix, or null when it has none. */
const ChannelPrefix *scanner_comm_prefix(void);

/* A notice that stands in place of a cleared message (a kind whose channel messages
 * cannot be sent); empty when there is none. */
extern char scanner_standing_notice[80];
/* report_clear, or the standing notice when there is one. */
void scanner_clear_message(void);

/* ---- evaluation (scanner_eval.cpp) ---- */

/* Evaluates every channel of the kind's view in place (evaluated and published
 * words, values, last significant values), sending their messages in the open
 * batch, channel by channel in channel order. */
void eval_kind(int kind, KindView *view, int forced);
/* The alarm-message steps for a channel whose new word s replaces the published
 * word p: cleared and raised messages, and the raised alarm's bits 0x2 and 0x40.
 * value: the channel's value, null for digital kinds. 1 when the alarm changed. */
int eval_alarm_messages(int kind, const ChannelConfig *record, int i, ChannelStatus *s, ChannelStatus p,
                         const float *value);

#endif
