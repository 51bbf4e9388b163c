/* VNT_NOTIFY: the process's notification mailslot, its reader thread, the delivery
 * gate and the waits of a main loop; sending a code to another process.
 *
 * Callers: the driver's start-up and main loop (install, gate, idle wait, stop), the
 * section module (waits for an update, sends 32 and registration codes), the message
 * batches (logger codes, retries that wait), the value writers (305) and the server
 * request transport (polls that keep serving notifications).
 *
 * Threads: the reader thread delivers codes; the thread that installed uses the gate,
 * the waits and the wait list. Every callback and every gate change runs under the
 * dispatcher lock, and done is set under that lock after the callback, so that a
 * caller that closes the gate (which forgets earlier deliveries), examines what the
 * callback shares with it and then waits cannot sleep through a code that was
 * delivered after it closed the gate. */
#include "VNT_NOTIFY.h"

#include "VNT_SYSTEM.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define NOTIFY_NAME_SIZE    20   /* mailslot names are formatted into 20 bytes */
#define NOTIFY_CODE_SIZE    4    /* one code per message, the mailslot's maximum size */
#define NOTIFY_EXTRA_MAX    (NOTIFY_MAX_HANDLES - 1) /* the wait list's first entry is done */
#define NOTIFY_STOP_WAIT_MS 2000 /* how long uninstall waits for a running callback and the reader */
#define NOTIFY_BACKOFF_MAX  100  /* ms between reads that keep failing */

/* What one reader thread needs. A reader that uninstall could not wait for (its
 * callback did not return in time) may still be running when the next install
 * starts another one, so each reader has its own stop flag. The reader frees it as
 * it ends; nobody else touches it once it is stopped. */
struct NotifyReader {
    HANDLE mailslot;          /* the read side it was started with */
    volatile LONG stopped;    /* set once by uninstall: no more reads or deliveries */
};

/* Handles that nothing holds are NULL, except the mailslot's (INVALID_HANDLE_VALUE,
 * its creator's failure value). An event must never be INVALID_HANDLE_VALUE: a wait
 * on it would wait on the own process, for ever.
 *
 * The gate and done are created at the first install and kept for the life of the
 * process, like the dispatcher lock: a reader that outlived its uninstall, or a
 * thread still waiting on done, must never meet a closed (or reused) handle. */
struct NotifyState {
    HANDLE mailslot;          /* own mailslot, read side */
    HANDLE reader;            /* reader thread */
    DWORD reader_id;          /* its thread id, 0 while none runs */
    NotifyReader *running;    /* the reader's own state, null once stopped */
    HANDLE gate;              /* manual reset, open: deliveries pass */
    HANDLE done;              /* manual reset: set after a delivered code */
    DWORD stop_wait_ms;       /* uninstall's one deadline */
    volatile LONG installed;
    volatile LONG gate_holder; /* id of the thread that closed the gate, 0 while open */
    volatile LONG last_code;
    NotifyCallback callback;  /* read and replaced under the lock */
    CRITICAL_SECTION lock;    /* the dispatcher lock, initialised once per process */
    int lock_ready;
    int message_pump;         /* set once, never cleared */
    HANDLE extra[NOTIFY_EXTRA_MAX]; /* the wait list after done; used by one thread */
    int extra_count;
    char name[NOTIFY_NAME_SIZE];    /* own mailslot name, kept for uninstall */
};

static NotifyState notify = {INVALID_HANDLE_VALUE, NULL, 0, NULL, NULL, NULL, NOTIFY_STOP_WAIT_MS, 0, 0, 0, NULL, {},
                             0, 0, {}, 0, {}};
static char path_buffer[MAX_PATH]; /* mailslot_path's one shared result */

static int fail(DWORD error)
{
    errno = (int)error;
    SetLastError(error);
    return -1;
}

static int is_installed(void) { return InterlockedCompareExchange(&notify.installed, 0, 0) != 0; }

static void close_handle(HANDLE *handle, HANDLE none)
{
    if (*handle != none && !CloseHandle(*handle))
        fail(GetLastError()); /* nothing else to do: the handle is given up either way */
    *handle = none;
}

/* --- names and writing ------------------------------------------------------------ */

void notify_mailslot_name(DWORD process_id, char *buf, size_t size)
{
    if (sys_platform_id() == SYS_PLATFORM_LEGACY)
        snprintf(buf, size, "process\\%X", (unsigned)process_id);
    else
        snprintf(buf, size, "qd_%u.slt", (unsigned)process_id);
}

/* A name that does not fit is refused: a cut-off path would name another mailslot. */
const char *mailslot_path(const char *name)
{
    int n;

    if (!name) {
        fail(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    n = snprintf(path_buffer, sizeof path_buffer, "%s%s", MAILSLOT_PREFIX, name);
    if (n < 0 || (size_t)n >= sizeof path_buffer) {
        fail(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    return path_buffer;
}

/* Both share modes: with FILE_SHARE_READ alone a second concurrent writer is refused. */
HANDLE mailslot_open_write(const char *name)
{
    const char *path = mailslot_path(name);
    HANDLE handle;

    if (!path)
        return INVALID_HANDLE_VALUE;
    handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        fail(GetLastError());
    return handle;
}

int mailslot_write(HANDLE handle, const char *bytes, int n)
{
    DWORD written = 0;

    if (n < 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (!WriteFile(handle, bytes, (DWORD)n, &written, NULL))
        return fail(GetLastError());
    if (written != (DWORD)n)
        return fail(ERROR_WRITE_FAULT);
    return n;
}

/* The code as one little-endian 4-byte message; 0 or -1 with errno. */
static int write_code(HANDLE handle, int code)
{
    uint32_t value = (uint32_t)code;
    char bytes[NOTIFY_CODE_SIZE];

    for (int i = 0; i < NOTIFY_CODE_SIZE; i++)
        bytes[i] = (char)(value >> (8 * i));
    return mailslot_write(handle, bytes, NOTIFY_CODE_SIZE) == NOTIFY_CODE_SIZE ? 0 : -1;
}

static int read_code(const unsigned char *bytes)
{
    uint32_t value = 0;

    for (int i = 0; i < NOTIFY_CODE_SIZE; i++)
        value |= (uint32_t)bytes[i] << (8 * i);
    return (int)value;
}

/* --- gate and delivery ------------------------------------------------------------- */

/* Closes or opens the gate; the caller holds the lock (notify_close_gate excepted). */
static int gate_set(int close)
{
    if (close) {
        if (!ResetEvent(notify.gate))
            return fail(GetLastError());
        InterlockedExchange(&notify.gate_holder, (LONG)GetCurrentThreadId());
        return 0;
    }
    InterlockedExchange(&notify.gate_holder, 0);
    return SetEvent(notify.gate) ? 0 : fail(GetLastError());
}

/* Closing the gate also forgets the deliveries before it: the caller is about to look
 * at their effects itself, and every later delivery sets done again after this. */
int notify_block(int close)
{
    int result;

    if (!is_installed())
        return fail(ERROR_NOT_READY);
    EnterCriticalSection(&notify.lock);
    result = gate_set(close);
    if (result == 0 && close && !ResetEvent(notify.done))
        result = fail(GetLastError());
    LeaveCriticalSection(&notify.lock);
    return result;
}

void notify_close_gate(void)
{
    if (is_installed())
        gate_set(1);
}

/* The callback is the process's own C function; nothing it throws may leave the
 * reader's thread procedure or a sender's call. */
static void run_callback(int code)
{
    NotifyCallback callback = notify.callback;

    if (!callback)
        return;
    try {
        callback(code);
    } catch (...) {
    }
}

static int reader_stopped(NotifyReader *reader)
{
    return reader && InterlockedCompareExchange(&reader->stopped, 0, 0) != 0;
}

/* One code, from the reader (reader set) or from a send to the own process on the
 * sender's thread. A sender that holds the gate closed would wait for itself for
 * ever; the lock is recursive for it, so it delivers at once. The reader never
 * passes a closed gate, whoever closed it: a callback that closes the gate runs on
 * the reader, and the codes read after it must wait for the gate like any other. */
static void deliver(int code, NotifyReader *reader)
{
    DWORD self = GetCurrentThreadId();

    if (!is_installed())
        return;
    if ((reader || (DWORD)InterlockedCompareExchange(&notify.gate_holder, 0, 0) != self) &&
        WaitForSingleObject(notify.gate, INFINITE) == WAIT_FAILED) {
        fail(GetLastError());
        return;
    }
    EnterCriticalSection(&notify.lock);
    /* uninstall opens the gate to let a waiting delivery go: its code is dropped. */
    if (is_installed() && !reader_stopped(reader)) {
        InterlockedExchange(&notify.last_code, code);
        run_callback(code);
        if (!SetEvent(notify.done))
            fail(GetLastError());
    }
    LeaveCriticalSection(&notify.lock);
}

void notify_deliver(int code) { deliver(code, NULL); }

/* Reads that keep failing back off up to NOTIFY_BACKOFF_MAX ms: the driver runs at
 * real-time priority, where a spinning thread starves the machine. */
static DWORD WINAPI notify_reader(void *argument)
{
    NotifyReader *reader = (NotifyReader *)argument;
    DWORD backoff = 0;

    while (!reader_stopped(reader)) {
        unsigned char bytes[NOTIFY_CODE_SIZE];
        DWORD got = 0;

        if (!ReadFile(reader->mailslot, bytes, sizeof bytes, &got, NULL)) {
            backoff = backoff ? backoff * 2 : 1;
            if (backoff > NOTIFY_BACKOFF_MAX)
                backoff = NOTIFY_BACKOFF_MAX;
            Sleep(backoff);
            continue;
        }
        backoff = 0;
        if (reader_stopped(reader))
            break;
        /* A shorter message is no code: half of one would be a wrong request. */
        if (got == NOTIFY_CODE_SIZE)
            deliver(read_code(bytes), reader);
    }
    free(reader);
    return 0;
}

/* --- install and uninstall --------------------------------------------------------- */

/* Once per process, then reset to their starting states at each install. */
static int prepare_events(void)
{
    if (!notify.gate)
        notify.gate = CreateEventA(NULL, TRUE, TRUE, NULL);
    if (notify.gate && !notify.done)
        notify.done = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!notify.gate || !notify.done)
        return fail(GetLastError());
    if (!SetEvent(notify.gate) || !ResetEvent(notify.done))
        return fail(GetLastError());
    return 0;
}

static int create_mailslot(SECURITY_ATTRIBUTES *attributes)
{
    const char *path;

    notify_mailslot_name(sys_process_id(), notify.name, sizeof notify.name);
    path = mailslot_path(notify.name);
    if (!path)
        return -1;
    notify.mailslot = CreateMailslotA(path, NOTIFY_CODE_SIZE, MAILSLOT_WAIT_FOREVER, attributes);
    if (notify.mailslot == INVALID_HANDLE_VALUE)
        return fail(GetLastError());
    return 0;
}

/* Started suspended, so that its id is known before its first callback can ask
 * whether uninstall runs on the reader. */
static int start_reader(void)
{
    NotifyReader *reader = (NotifyReader *)calloc(1, sizeof *reader);
    DWORD error;

    if (!reader)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    reader->mailslot = notify.mailslot;
    notify.reader = CreateThread(NULL, 0, notify_reader, reader, CREATE_SUSPENDED, &notify.reader_id);
    if (!notify.reader) {
        error = GetLastError();
        free(reader);
        notify.reader_id = 0;
        return fail(error);
    }
    notify.running = reader;
    if (ResumeThread(notify.reader) == (DWORD)-1) {
        error = GetLastError();
        TerminateThread(notify.reader, 0); /* it never ran: nothing of it is held */
        close_handle(&notify.reader, NULL);
        free(reader);
        notify.running = NULL;
        notify.reader_id = 0;
        return fail(error);
    }
    return 0;
}

/* Swaps the callback of a running dispatcher, with the gate closed meanwhile. done is
 * left alone: a caller between closing the gate and waiting must not lose a wake-up. */
static NotifyCallback swap_callback(NotifyCallback callback)
{
    NotifyCallback previous;

    EnterCriticalSection(&notify.lock);
    gate_set(1);
    previous = notify.callback;
    notify.callback = callback;
    gate_set(0);
    LeaveCriticalSection(&notify.lock);
    errno = 0;
    return previous;
}

NotifyCallback notify_install(NotifyCallback callback)
{
    SECURITY_ATTRIBUTES *attributes;
    DWORD error;

    if (is_installed())
        return swap_callback(callback);
    attributes = sys_security_attributes();
    if (!attributes)
        return NULL;
    /* Once per process: a reader left behind by an uninstall that timed out may
     * still enter it. */
    if (!notify.lock_ready) {
        InitializeCriticalSection(&notify.lock);
        notify.lock_ready = 1;
    }
    if (create_mailslot(attributes) < 0)
        return NULL;
    if (prepare_events() < 0) {
        error = GetLastError();
        close_handle(&notify.mailslot, INVALID_HANDLE_VALUE);
        fail(error);
        return NULL;
    }
    notify.callback = callback;
    InterlockedExchange(&notify.gate_holder, 0);
    InterlockedExchange(&notify.installed, 1);
    if (start_reader() < 0) {
        error = GetLastError();
        InterlockedExchange(&notify.installed, 0);
        close_handle(&notify.mailslot, INVALID_HANDLE_VALUE);
        fail(error);
        return NULL;
    }
    errno = 0;
    return NULL;
}

void notify_seam_stop_wait(DWORD milliseconds)
{
    notify.stop_wait_ms = milliseconds ? milliseconds : NOTIFY_STOP_WAIT_MS;
}

/* The reader blocks in its read: the code 0 in the own mailslot wakes it, and it
 * ends on seeing itself stopped. 0, or -1 when the code could not be written. */
static int wake_reader(void)
{
    HANDLE handle = mailslot_open_write(notify.name);
    int result;

    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    result = write_code(handle, (int)NOTIFY_STOP_READER);
    close_handle(&handle, INVALID_HANDLE_VALUE);
    return result;
}

/* The dispatcher lock, if it comes free before the deadline: a callback that does
 * not return must not hold uninstall for ever. */
static int lock_before(DWORD start, DWORD limit)
{
    for (;;) {
        if (TryEnterCriticalSection(&notify.lock))
            return 1;
        if (GetTickCount() - start >= limit)
            return 0;
        Sleep(1);
    }
}

/* Bounded by one deadline for the lock and the reader together. A stopped reader
 * reads nothing more and frees its own state, so the mailslot goes even when the
 * reader did not end in time (its callback still runs), and a later install can
 * create the name again. Only a reader that may still sit in its read (the stop
 * code could not be written) keeps the mailslot. From inside a callback, on the
 * reader itself, there is nothing to wait for: it ends when the callback returns. */
void notify_uninstall(void)
{
    DWORD start = GetTickCount(), limit = notify.stop_wait_ms, spent, waited = WAIT_OBJECT_0;
    int on_reader, locked, woken = 0;

    if (!is_installed())
        return;
    on_reader = GetCurrentThreadId() == notify.reader_id;
    InterlockedExchange(&notify.installed, 0);
    InterlockedExchange(&notify.running->stopped, 1);
    notify.running = NULL; /* the reader's from now on */
    /* A delivery held at a closed gate must get through to see the stop. */
    locked = lock_before(start, limit);
    gate_set(0);
    if (locked)
        LeaveCriticalSection(&notify.lock);
    if (!on_reader) {
        woken = wake_reader() == 0;
        spent = GetTickCount() - start;
        waited = WaitForSingleObject(notify.reader, spent >= limit ? 0 : limit - spent);
        if (waited == WAIT_FAILED)
            fail(GetLastError());
    }
    close_handle(&notify.reader, NULL);
    notify.reader_id = 0;
    if (on_reader || waited == WAIT_OBJECT_0 || woken)
        close_handle(&notify.mailslot, INVALID_HANDLE_VALUE);
    else
        notify.mailslot = INVALID_HANDLE_VALUE;
}

/* --- waits -------------------------------------------------------------------------- */

static void pump_messages(void)
{
    MSG message;

    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

/* With the pump, window input ends the wait early; the messages are dispatched and
 * the wait goes on until the one deadline, not for the full time again. */
static DWORD wait_list(const HANDLE *list, DWORD count, DWORD timeout)
{
    DWORD start = GetTickCount();

    if (!notify.message_pump)
        return WaitForMultipleObjects(count, list, FALSE, timeout);
    for (;;) {
        DWORD left = timeout, spent, result;

        if (timeout != INFINITE) {
            spent = GetTickCount() - start;
            left = spent >= timeout ? 0 : timeout - spent;
        }
        result = MsgWaitForMultipleObjects(count, list, FALSE, left, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + count)
            return result;
        pump_messages();
        if (left == 0)
            return WAIT_TIMEOUT;
    }
}

/* done is reset only after the wait: a code delivered after the caller closed the
 * gate has set it, and the wait must return at once for it. */
int notify_wait(int milliseconds)
{
    HANDLE list[NOTIFY_MAX_HANDLES];
    DWORD count = 0, timeout, result;
    int installed = is_installed();

    /* 0 is without time-out; a negative time is already over. */
    timeout = milliseconds == 0 ? INFINITE : milliseconds < 0 ? 0 : (DWORD)milliseconds;
    if (installed) {
        notify_block(0);
        list[count++] = notify.done;
    }
    for (int i = 0; i < notify.extra_count; i++)
        list[count++] = notify.extra[i];
    if (count == 0) {
        Sleep(timeout);
        return 0;
    }
    result = wait_list(list, count, timeout);
    if (result == WAIT_FAILED)
        return fail(GetLastError());
    if (installed && !ResetEvent(notify.done))
        return fail(GetLastError());
    return 0;
}

int notify_wait_ticks(int ticks)
{
    if (ticks > INT_MAX / 10)
        return notify_wait(INT_MAX);
    if (ticks < INT_MIN / 10)
        return notify_wait(-1);
    return notify_wait(ticks * 10);
}

void notify_enable_message_pump(void) { notify.message_pump = 1; }

/* The wait list holds done only while installed, so the extra handles keep their
 * place across install and uninstall and a closed done is never waited on. */
int notify_add_handle(HANDLE handle)
{
    if (notify.extra_count >= NOTIFY_EXTRA_MAX)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    notify.extra[notify.extra_count++] = handle;
    return 0;
}

int notify_remove_handle(HANDLE handle)
{
    for (int i = 0; i < notify.extra_count; i++) {
        if (notify.extra[i] != handle)
            continue;
        memmove(&notify.extra[i], &notify.extra[i + 1], (size_t)(notify.extra_count - i - 1) * sizeof(HANDLE));
        notify.extra_count--;
        return 0;
    }
    return fail(ERROR_INVALID_HANDLE);
}

/* --- sending and the last code ------------------------------------------------------ */

int notify_send(DWORD process_id, int code)
{
    char name[NOTIFY_NAME_SIZE];
    HANDLE handle;
    int result, error;

    if (process_id == sys_process_id()) {
        notify_deliver(code);
        return 0;
    }
    notify_mailslot_name(process_id, name, sizeof name);
    handle = mailslot_open_write(name);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    result = write_code(handle, code);
    error = errno;
    /* A failed close after a whole write does not unsend the code. */
    close_handle(&handle, INVALID_HANDLE_VALUE);
    if (result < 0)
        return fail((DWORD)error);
    return 0;
}

int notify_last_code(void) { return (int)InterlockedCompareExchange(&notify.last_code, 0, 0); }

void notify_clear_last_code(void) { InterlockedExchange(&notify.last_code, 0); }
