/* VNT_NOTIFY: the 4-byte notification codes between the server's processes.
 *
 * Each process owns one mailslot named after its process id. notify_install creates
 * it and starts a reader thread that hands every received code to one callback,
 * passing a gate (a manual-reset event) that the main thread closes while it
 * examines the state the callback shares with it. notify_wait lets a main loop sleep
 * until a code has been delivered, an extra handle fires or a time-out passes.
 * notify_send writes a code into another process's mailslot (or delivers it on the
 * calling thread when the receiver is the own process). */
#ifndef VNT_NOTIFY_H
#define VNT_NOTIFY_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NotifyCode values. */
#define NOTIFY_STOP_READER      0u   /* written by a process to its own mailslot */
#define NOTIFY_STOP             31u
#define NOTIFY_SECTION_UPDATED  32u
#define NOTIFY_SCAN             300u
#define NOTIFY_RECONFIGURE      302u
#define NOTIFY_RESET_COUNTERS   303u
#define NOTIFY_INIT_VALUES      304u
#define NOTIFY_VALUES_WRITTEN   305u
#define NOTIFY_LOGGER_EVENTS    200000u     /* + n events */
#define NOTIFY_LOGGER_SIGNIFICANT 0x80000000u /* or-ed into the logger code */

#define NOTIFY_MAX_HANDLES      10 /* done + 9 extra */
#define MAILSLOT_PREFIX         "\\\\.\\mailslot\\"

typedef void (*NotifyCallback)(int code);

NotifyCallback notify_install(NotifyCallback callback);
void notify_uninstall(void);
int notify_block(int close);
void notify_close_gate(void);
int notify_wait(int milliseconds);
int notify_wait_ticks(int ticks);
void notify_deliver(int code);
int notify_send(DWORD process_id, int code);
int notify_add_handle(HANDLE handle);
int notify_remove_handle(HANDLE handle);
int notify_last_code(void);
void notify_clear_last_code(void);
void notify_enable_message_pump(void);

/* Test seam: how long notify_uninstall waits for a running callback and the reader
 * (0 restores the 2 s). */
void notify_seam_stop_wait(DWORD milliseconds);

/* The mailslot name of a process ("qd_%u.slt", or "process\%X" on the legacy
 * platform), formatted into buf (at least 20 bytes). */
void notify_mailslot_name(DWORD process_id, char *buf, size_t size);

const char *mailslot_path(const char *name);
HANDLE mailslot_open_write(const char *name);
int mailslot_write(HANDLE handle, const char *bytes, int n);

#ifdef __cplusplus
}
#endif

#endif
