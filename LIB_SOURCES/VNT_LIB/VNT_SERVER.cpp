/* VNT_SERVER: the request transport to the supervisory server (see VNT_SERVER.h).
 *
 * Locking: the table lock is held only to find or name an entry; the entry's own
 * lock is taken after the table lock is released, and the thread that gets it
 * re-checks the state and opens the channel itself. So a server that never answers
 * blocks the requests to it and nothing else. A transaction has no time-out:
 * orders to the server may legitimately take long. */
#include "VNT_SERVER.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_NOTIFY.h"
#include "VNT_SEND_SOCKET.h"
#include "VNT_SYSTEM.h"
#include "VNT_XML.h"

namespace {

// A NetBIOS computer name has at most 15 characters; g_computer adds one byte for the terminating
// NUL.
const int COMPUTER_NAME_MAX = 15;
const int PARSE_COPY_MAX = 1024;     /* the leading result, the code and the message */
const int SCHEME_SIZE = 32;
const int UNC_SERVER_MAX = 260;
// Limits one message in the reply mailslot, not the whole reply, which may arrive in several
// messages.
const DWORD MAILSLOT_MESSAGE_MAX = 65536;
const int POLL_MS = 10;
const size_t TRACE_SIZE = 1600;

ServerConnection *g_table;
CRITICAL_SECTION g_table_lock;
volatile LONG g_table_state; /* 0 not made, 1 being made, 2 ready, 3 failed */
SrvTraceFn g_trace;
SrvTlsConnectFn g_tls_connect = tls_connect;
SrvTlsRequestFn g_tls_request = tls_request;

char g_computer[COMPUTER_NAME_MAX + 1];
// 0 not read, 1 being read, 2 done, even when the read failed and g_computer stayed empty.
volatile LONG g_computer_state;

// Reports an error through both the last error and errno, and returns 0 so that a caller can fail
// in one statement.
int fail_with(DWORD error)
{
    SetLastError(error);
    errno = (int)error;
    return 0;
}

// For functions that fail with -1 instead of 0: carries the last error over to errno.
int fail_errno(void)
{
    errno = (int)GetLastError();
    return -1;
}

/* The table and its lock, made by the first caller; the others wait for it. */
int table_ready(void)
{
    for (;;) {
        // The exchange claims and reads in one step: only the thread that sees 0 goes on to make
        // the table, and states 2 and 3 are left unchanged.
        LONG s = InterlockedCompareExchange(&g_table_state, 1, 0);
        if (s == 2)
            return 1;
        if (s == 3)
            return fail_with(ERROR_NOT_ENOUGH_MEMORY);
        if (s == 1) {
            Sleep(0);
            continue;
        }
        g_table = (ServerConnection *)calloc(SRV_CONNECTIONS, sizeof(ServerConnection));
        if (!g_table) {
            // State 3 is final: later callers fail at once, and the allocation is not tried again.
            InterlockedExchange(&g_table_state, 3);
            return fail_with(ERROR_NOT_ENOUGH_MEMORY);
        }
        for (int i = 0; i < SRV_CONNECTIONS; i++)
            g_table[i].handle = INVALID_HANDLE_VALUE;
        InitializeCriticalSection(&g_table_lock);
        // Published last, because a thread that sees 2 uses the table and its lock without further
        // checks.
        InterlockedExchange(&g_table_state, 2);
        return 1;
    }
}

/* The computer's own name, read once per process. */
const char *computer_name(void)
{
    if (InterlockedCompareExchange(&g_computer_state, 1, 0) == 0) {
        char name[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD n = sizeof name;
        if (GetComputerNameA(name, &n))
            snprintf(g_computer, sizeof g_computer, "%.*s", COMPUTER_NAME_MAX, name);
        // Set even if the name could not be read, or the threads waiting below would spin forever.
        InterlockedExchange(&g_computer_state, 2);
    }
    while (g_computer_state != 2)
        Sleep(0);
    return g_computer;
}

int host_is_local(const char *host)
{
    if (!host || !host[0] || strcmp(host, ".") == 0 || _stricmp(host, "localhost") == 0 ||
        strcmp(host, "127.0.0.1") == 0)
        return 1;
    const char *own = computer_name();
    // An empty own name, left by a failed read, must match no host. The comparison takes the whole
    // name, so "pc1.lan" is not local on a machine called PC1.
    return own[0] && _stricmp(host, own) == 0;
}

// For pipe and mailslot handles only. In state SRV_STATE_TLS the handle points to a TlsLink, which
// CloseHandle must not get, so callers come here only with an open or closed channel.
void close_handle(ServerConnection *c)
{
    if (c->handle != INVALID_HANDLE_VALUE && c->handle != NULL)
        CloseHandle(c->handle);
    c->handle = INVALID_HANDLE_VALUE;
    c->state = SRV_STATE_CLOSED;
}

// Only the exact name "." qualifies, which is why srv_request turns each local spelling into "."
// first.
int legacy_local(const ServerConnection *c)
{
    return sys_platform_id() == SYS_PLATFORM_LEGACY && strcmp(c->name, ".") == 0;
}

HANDLE open_slot(const char *name)
{
    return CreateFileA(mailslot_path(name), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

// One byte per chunk; the sender waits for it before it writes the next one.
int acknowledge(HANDLE ack)
{
    DWORD written = 0;
    return WriteFile(ack, " ", 1, &written, NULL) && written == 1;
}

// Sends the request with the process and thread ids appended. The same ids in hexadecimal name the
// reply mailslot: process 0x1A4 and thread 0x2F0 give "1A4\2F0".
int legacy_transact(ServerConnection *c, const char *request, int requestLen, char *reply, uint32_t *replyLen)
{
    // The 8 bytes kept free are the two 4-byte ids that follow the request in the message.
    if (requestLen < 0 || (size_t)requestLen > SRV_LEGACY_REQUEST_MAX - 8)
        return fail_with(ERROR_INVALID_PARAMETER);
    char message[SRV_LEGACY_REQUEST_MAX];
    uint32_t ids[2] = {(uint32_t)sys_process_id(), (uint32_t)GetCurrentThreadId()};
    memcpy(message, request, (size_t)requestLen);
    memcpy(message + requestLen, ids, sizeof ids);
    char name[32];
    snprintf(name, sizeof name, "%X\\%X", (unsigned)ids[0], (unsigned)ids[1]);
    // Made before the request goes out, so that the slot already exists when the server answers.
    HANDLE slot = CreateMailslotA(mailslot_path(name), MAILSLOT_MESSAGE_MAX, MAILSLOT_WAIT_FOREVER,
                                  sys_security_attributes());
    if (slot == INVALID_HANDLE_VALUE)
        return fail_with(GetLastError());
    DWORD written = 0, n = (DWORD)requestLen + sizeof ids;
    if (!WriteFile(c->handle, message, n, &written, NULL) || written != n) {
        DWORD error = GetLastError();
        CloseHandle(slot);
        return fail_with(error ? error : ERROR_WRITE_FAULT);
    }
    // The receiver takes over the slot and closes it on success and on failure.
    return srv_mailslot_receive(slot, reply, replyLen);
}

/* Reads one message of the reply mailslot (at most SRV_CHUNK_MAX bytes). */
int read_chunk(HANDLE slot, char *chunk, DWORD *n)
{
    return ReadFile(slot, chunk, SRV_CHUNK_MAX, n, NULL) != 0;
}

/* The part after "scheme://" and before the next '/', for a URL's host test. */
int url_host(const char *server, char *host, DWORD size)
{
    URL_COMPONENTSA parts;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = size;
    return url_crack(server, 0, 0, &parts);
}

} // namespace

extern "C" {

void srv_set_trace(SrvTraceFn fn) { g_trace = fn; }

void srv_set_tls_client(SrvTlsConnectFn connect, SrvTlsRequestFn request)
{
    g_tls_connect = connect ? connect : tls_connect;
    g_tls_request = request ? request : tls_request;
}

void srv_trace(const char *format, ...)
{
    // Read once, so that the test and the call use the same function even if srv_set_trace changes
    // it in between.
    SrvTraceFn fn = g_trace;
    if (!fn)
        return;
    char text[TRACE_SIZE];
    va_list ap;
    va_start(ap, format);
    // A longer text is cut to TRACE_SIZE - 1 characters and still ends with a NUL.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fn(text);
}

/* Everything between "://" (or the start) and the last at sign goes. A password may
 * itself hold an at sign, so the last one is taken; a path with an at sign loses its
 * front in the trace, which shows too little, never a secret. */
void srv_trace_name(const char *server, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    if (!server)
        server = "";
    const char *scheme_end = strstr(server, "://");
    const char *authority = scheme_end ? scheme_end + 3 : server;
    const char *at = strrchr(authority, '@');
    if (!at)
        snprintf(out, size, "%s", server);
    else
        snprintf(out, size, "%.*s%s", (int)(authority - server), server, at + 1);
}

int srv_is_local(const char *server)
{
    if (!server || !server[0])
        return 1;
    // Drive paths, names with a leading backslash and "PROVIDER=" strings are never this machine.
    // Reading server[1] is within bounds because server[0] is not NUL.
    if (_strnicmp(server, "PROVIDER=", 9) == 0 || server[1] == ':' || server[0] == '\\')
        return 0;
    if (host_is_local(server))
        return 1;
    if (!strstr(server, "://"))
        return 0;
    /* A URL without a host (file:///C:/...) names no machine: it is not the local
     * server, or a file URL could never be told from it. */
    char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = "";
    return url_host(server, host, sizeof host) && host[0] && host_is_local(host);
}

// Chooses the transport from the name. Whatever the URL parser refuses, such as a plain machine
// name, counts as a pipe server.
int srv_kind(const char *server)
{
    if (srv_is_local(server))
        return SRV_KIND_PIPE;
    char scheme[SCHEME_SIZE] = "";
    URL_COMPONENTSA parts;
    memset(&parts, 0, sizeof parts);
    parts.dwStructSize = sizeof parts;
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = sizeof scheme;
    if (!url_crack(server, 0, 0, &parts))
        return SRV_KIND_PIPE;
    if (parts.nScheme == INTERNET_SCHEME_FILE)
        return SRV_KIND_FILE;
    if (parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS)
        return SRV_KIND_WEB;
    return scheme[0] ? SRV_KIND_OTHER : SRV_KIND_PIPE;
}

int srv_is_remote_url(const char *server) { return !srv_is_local(server) && srv_kind(server) != SRV_KIND_PIPE; }

int srv_unc_is_local(const char *path)
{
    if (!path || path[0] != '\\' || path[1] != '\\')
        return 1;
    const char *end = strchr(path + 2, '\\');
    if (!end)
        return 1;
    // For "\\PC1\share\x" this is 3 and the server becomes "PC1". A path without a server part has
    // already returned as local; a server name too long for the buffer counts as remote.
    size_t n = (size_t)(end - (path + 2));
    if (n >= (size_t)UNC_SERVER_MAX)
        return 0;
    char server[UNC_SERVER_MAX];
    memcpy(server, path + 2, n);
    server[n] = '\0';
    return srv_is_local(server);
}

// Wraps InternetCrackUrlA with checked buffers and support for an at sign in the password. It
// works on a copy, so the caller's URL is never changed.
int url_crack(const char *url, int length, int flags, URL_COMPONENTSA *parts)
{
    if (!url || !parts || parts->dwStructSize != sizeof *parts)
        return fail_with(ERROR_INVALID_PARAMETER);
    /* Every part asked for needs the caller's buffer: the parser would otherwise
     * hand back pointers into our local copy. */
    const struct {
        const char *buffer;
        DWORD length;
    } asked[] = {{parts->lpszScheme, parts->dwSchemeLength},     {parts->lpszHostName, parts->dwHostNameLength},
                 {parts->lpszUserName, parts->dwUserNameLength}, {parts->lpszPassword, parts->dwPasswordLength},
                 {parts->lpszUrlPath, parts->dwUrlPathLength},   {parts->lpszExtraInfo, parts->dwExtraInfoLength}};
    for (const auto &part : asked)
        if (part.length && !part.buffer)
            return fail_with(ERROR_INVALID_PARAMETER);
    // A positive length is an upper bound and the URL may end earlier; zero or less means up to
    // the NUL.
    size_t n = length > 0 ? strnlen(url, (size_t)length) : strlen(url);
    if (n >= SRV_NAME_SIZE)
        return fail_with(ERROR_INVALID_PARAMETER);
    char copy[SRV_NAME_SIZE];
    memcpy(copy, url, n);
    copy[n] = '\0';
    /* A password may hold one '@': the first '@' after the last ':' before the last
     * '@' is hidden from the parser as '&' and given back in the password. */
    char *replaced = NULL;
    char *last_at = strrchr(copy, '@');
    if (last_at) {
        char *colon = NULL;
        for (char *p = copy; p < last_at; p++)
            if (*p == ':')
                colon = p;
        if (colon) {
            char *at = (char *)memchr(colon, '@', (size_t)(last_at - colon));
            if (at) {
                *at = '&';
                replaced = at;
            }
        }
    }
    if (!InternetCrackUrlA(copy, (DWORD)n, (DWORD)flags, parts))
        return fail_with(GetLastError());
    if (replaced && parts->lpszPassword && parts->dwPasswordLength) {
        char *amp = (char *)memchr(parts->lpszPassword, '&', parts->dwPasswordLength);
        if (amp)
            *amp = '@';
    }
    return 1;
}

int srv_open_channel(ServerConnection *c)
{
    char shown[SRV_NAME_SIZE], text[SRV_NAME_SIZE + 40];
    srv_trace_name(c->name, shown, sizeof shown);
    snprintf(text, sizeof text, ">>%s Opening pipe connection\r\n", shown);
    OutputDebugStringA(text);
    close_handle(c);
    if (legacy_local(c)) {
        HANDLE slot = open_slot(SRV_REQUEST_SLOT);
        if (slot == INVALID_HANDLE_VALUE)
            return fail_with(GetLastError());
        c->handle = slot;
        c->state = SRV_STATE_OPEN;
        return 1;
    }
    char path[SRV_NAME_SIZE + 32];
    int n = snprintf(path, sizeof path, "\\\\%s\\pipe\\%s", c->name, SRV_PIPE_NAME);
    if (n < 0 || (size_t)n >= sizeof path)
        return fail_with(ERROR_FILENAME_EXCED_RANGE);
    HANDLE pipe = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, sys_security_attributes(), OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail_with(GetLastError());
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, NULL, NULL)) {
        DWORD error = GetLastError();
        CloseHandle(pipe);
        return fail_with(error);
    }
    c->handle = pipe;
    c->state = SRV_STATE_OPEN;
    return 1;
}

int srv_transact(ServerConnection *c, const char *request, int requestLen, char *reply, uint32_t *replyLen)
{
    if (!c || !request || requestLen <= 0 || !reply || !replyLen)
        return fail_with(ERROR_INVALID_PARAMETER);
    /* The TLS client closes its own connection on a failure. */
    if (c->state == SRV_STATE_TLS)
        return g_tls_request(c, request, requestLen, reply, replyLen);
    if (c->state != SRV_STATE_OPEN)
        return fail_with(ERROR_INVALID_HANDLE);
    int ok;
    if (legacy_local(c)) {
        ok = legacy_transact(c, request, requestLen, reply, replyLen);
    } else {
        DWORD read = 0;
        ok = TransactNamedPipe(c->handle, (void *)request, (DWORD)requestLen, reply, *replyLen, &read, NULL);
        if (ok)
            *replyLen = read;
        else
            fail_with(GetLastError()); /* ERROR_MORE_DATA: longer than the buffer */
    }
    if (!ok) {
        DWORD error = GetLastError();
        close_handle(c);
        return fail_with(error ? error : ERROR_GEN_FAILURE);
    }
    return 1;
}

// Collects a reply sent in chunks. The first message starts with the 4-byte total length, the
// later ones hold data only, and each is acknowledged before the next is awaited.
int srv_mailslot_receive(HANDLE replySlot, char *reply, uint32_t *replyLen)
{
    HANDLE ack = open_slot(SRV_ACK_SLOT);
    if (ack == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        CloseHandle(replySlot);
        return fail_with(error);
    }
    uint32_t size = *replyLen, got = 0, total = 0;
    *replyLen = 0;
    char chunk[SRV_CHUNK_MAX];
    DWORD n = 0;
    DWORD error = 0;
    if (!read_chunk(replySlot, chunk, &n))
        error = GetLastError();
    else if (n < 4)
        error = ERROR_INVALID_DATA; /* no room for the total */
    else if (!acknowledge(ack))
        error = GetLastError();
    if (!error) {
        memcpy(&total, chunk, 4);
        // The total must fit the caller's buffer and the first part must fit the total; n is at
        // least 4 here, so n - 4 cannot wrap. With total 10 and n 8, 4 bytes are copied and the
        // loop waits for 6 more.
        if (total > size || n - 4 > total)
            error = ERROR_MORE_DATA;
        else {
            memcpy(reply, chunk + 4, n - 4);
            got = n - 4;
        }
    }
    while (!error && got < total) {
        DWORD next = 0, waiting = 0;
        // Looks before reading, since a read from an empty slot would block; the wait goes through
        // notify_wait instead.
        if (!GetMailslotInfo(replySlot, NULL, &next, &waiting, NULL)) {
            error = GetLastError();
            break;
        }
        if (next == MAILSLOT_NO_MESSAGE) {
            notify_wait(POLL_MS);
            continue;
        }
        if (!read_chunk(replySlot, chunk, &n)) {
            error = GetLastError();
            break;
        }
        // got never exceeds total, so the subtraction cannot wrap, and this check keeps the copy
        // inside the reply buffer.
        if (n > total - got) {
            error = ERROR_MORE_DATA;
            break;
        }
        memcpy(reply + got, chunk, n);
        got += n;
        if (!acknowledge(ack))
            error = GetLastError();
    }
    *replyLen = got;
    CloseHandle(replySlot);
    CloseHandle(ack);
    return error ? fail_with(error) : 1;
}

// The sending side of srv_mailslot_receive: length and first data together, then chunks of at most
// SRV_CHUNK_MAX bytes, each followed by a wait for one acknowledgement byte.
int srv_mailslot_send(HANDLE slot, HANDLE ackSlot, const char *data, uint32_t length, uint32_t *sent)
{
    char first[SRV_CHUNK_MAX];
    uint32_t part = length < SRV_FIRST_CHUNK_DATA ? length : SRV_FIRST_CHUNK_DATA;
    memcpy(first, &length, 4);
    memcpy(first + 4, data, part);
    DWORD written = 0, got = 0;
    char ack;
    *sent = 0;
    if (!WriteFile(slot, first, part + 4, &written, NULL) || written != part + 4)
        return fail_with(GetLastError());
    if (!ReadFile(ackSlot, &ack, 1, &got, NULL) || got != 1)
        return fail_with(GetLastError());
    *sent = written - 4;
    // *sent counts acknowledged data without the 4 length bytes, so after a failure it tells how
    // much arrived.
    while (*sent < length) {
        uint32_t n = length - *sent < SRV_CHUNK_MAX ? length - *sent : SRV_CHUNK_MAX;
        if (!WriteFile(slot, data + *sent, n, &written, NULL) || written != n)
            return fail_with(GetLastError());
        if (!ReadFile(ackSlot, &ack, 1, &got, NULL) || got != 1)
            return fail_with(GetLastError());
        *sent += written;
    }
    // Only a complete send closes the slot; ackSlot stays open for the caller.
    CloseHandle(slot);
    return 1;
}

ServerConnection *srv_connection_get(const char *server)
{
    if (!server)
        server = "";
    if (strlen(server) >= SRV_NAME_SIZE) {
        fail_with(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    if (!table_ready())
        return NULL;
    /* Find or name the entry under the table lock only; its lock is made once,
     * when the entry is named, and never waited for while the table is held. */
    ServerConnection *c = NULL;
    EnterCriticalSection(&g_table_lock);
    for (int i = 0; i < SRV_CONNECTIONS && !c; i++) {
        ServerConnection *e = &g_table[i];
        if (!e->name[0]) {
            snprintf(e->name, sizeof e->name, "%s", server);
            InitializeCriticalSection(&e->lock);
            e->lock_ready = 1;
            c = e;
        } else if (_stricmp(e->name, server) == 0) {
            c = e;
        }
    }
    LeaveCriticalSection(&g_table_lock);
    if (!c) {
        fail_with(ERROR_TOO_MANY_OPEN_FILES);
        return NULL;
    }
    /* Whoever gets the lock looks at the state again: another thread may have
     * closed the connection, or opened it, meanwhile. */
    EnterCriticalSection(&c->lock);
    if (c->state != SRV_STATE_CLOSED)
        return c;
    int kind = srv_kind(server);
    if (kind == SRV_KIND_PIPE && srv_open_channel(c))
        return c;
    if ((kind == SRV_KIND_WEB || kind == SRV_KIND_OTHER) && g_tls_connect(c))
        return c;
    DWORD error = kind == SRV_KIND_FILE ? ERROR_NOT_SUPPORTED : GetLastError();
    LeaveCriticalSection(&c->lock);
    fail_with(error);
    return NULL;
}

// Tells whether the server can be reached, without sending a request; a channel opened for this
// stays open for later use.
int srv_connection_probe(const char *server)
{
    ServerConnection *c = srv_connection_get(server);
    if (!c)
        return 0;
    LeaveCriticalSection(&c->lock);
    return 1;
}

void srv_close_all(void)
{
    if (g_table_state != 2)
        return;
    EnterCriticalSection(&g_table_lock);
    ServerConnection *named[SRV_CONNECTIONS];
    int n = 0;
    for (int i = 0; i < SRV_CONNECTIONS; i++)
        if (g_table[i].name[0])
            named[n++] = &g_table[i];
    LeaveCriticalSection(&g_table_lock);
    /* Entries are never freed: they stay valid after the table lock is released. */
    for (int i = 0; i < n; i++) {
        EnterCriticalSection(&named[i]->lock);
        if (named[i]->state == SRV_STATE_OPEN)
            close_handle(named[i]);
        else if (named[i]->state == SRV_STATE_TLS)
            tls_close(named[i]);
        named[i]->state = SRV_STATE_CLOSED;
        LeaveCriticalSection(&named[i]->lock);
    }
}

int srv_request(const char *server, const char *request, int requestLen, char *reply, uint32_t *replyLen)
{
    if (!request || requestLen < 2 || !reply || !replyLen) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const char *name = !server || !server[0] || srv_is_local(server) ? "." : server;
    ServerConnection *c = srv_connection_get(name);
    if (!c)
        return fail_errno();
    char shown[SRV_NAME_SIZE];
    if (!srv_transact(c, request, requestLen, reply, replyLen)) {
        fail_errno();
        int error = errno;
        LeaveCriticalSection(&c->lock);
        srv_trace_name(name, shown, sizeof shown);
        srv_trace("<<%s Error %d to %c%c\r\n", shown, error, request[0], request[1]);
        errno = error;
        return -1;
    }
    LeaveCriticalSection(&c->lock);
    uint32_t n = *replyLen;
    if (n == 0) {
        srv_trace_name(name, shown, sizeof shown);
        srv_trace("<<%s No Result to %c%c\r\n", shown, request[0], request[1]);
        fail_with(SRV_NO_RESULT);
        return -1;
    }
    /* Parse a bounded copy: a reply that fills the buffer carries no NUL. */
    char text[PARSE_COPY_MAX + 1];
    size_t m = n < (uint32_t)PARSE_COPY_MAX ? n : (size_t)PARSE_COPY_MAX;
    memcpy(text, reply, m);
    text[m] = '\0';
    long result = strtol(text, NULL, 10);
    if (result == -1) {
        /* "-1" alone carries no code: still a failure, never errno 0. */
        long code = m > 3 ? strtol(text + 3, NULL, 10) : ERROR_INVALID_DATA;
        if (code == XML_CONFIG_ERROR) {
            const char *comma = strchr(text + 3, ',');
            xml_SetErrorSource(NULL);
            xml_SetErrorArea(NULL);
            xml_SetError(XML_CONFIG_ERROR, comma ? comma + 1 : "");
        }
        fail_with((DWORD)code);
        return -1;
    }
    SetLastError(0);
    return (int)result;
}

int srv_request_text(const char *server, const char *request, char *reply, uint32_t *replyLen)
{
    // The terminating NUL is sent too, so "AB" goes out as 3 bytes. A null or empty request gives
    // a length below 2, which srv_request refuses.
    return srv_request(server, request, request ? (int)strlen(request) + 1 : 0, reply, replyLen);
}

} // extern "C"
