/* The instrument link (see link.h): one transport at a time behind link_open,
 * link_write, link_read and link_close, each transport a small group of functions.
 *
 * Replies are framed by their line end alone, so the link keeps queries and replies
 * in step itself: stale bytes (a late reply to an earlier query, noise) are dropped
 * before each command is sent, and a reply ends at its first LF, whatever follows it
 * in the same read. A TCP reply may arrive in several segments and is gathered until
 * its LF; a send is repeated until every byte has gone. Nothing here waits without a
 * bound: a serial reply 13 s, a TCP reply or send 1 s, a TCP connect 5 s, a GPIB call
 * the library's 10 s. Under Wine every socket call is a round trip to the Wine
 * server, so a TCP command costs its send and its receives and nothing more: the
 * socket's options are set once per connection, and the drain asks how many bytes
 * wait instead of waiting for them. */
#include "link.h"

#include "dbg_trace.h"
#include "VNT_COMMSTAT.h"
#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

/* The NI-488.2 calls the link uses (stdcall; the result is the status word). */
typedef int(__stdcall *IbDevFn)(int board, int pad, int sad, int tmo, int eot, int eos);
typedef int(__stdcall *IbUnitFn)(int ud);
typedef int(__stdcall *IbUnitValueFn)(int ud, int v);
typedef int(__stdcall *IbTransferFn)(int ud, void *buffer, long count);

struct GpibApi {
    IbUnitFn ibclr;
    IbDevFn ibdev;
    IbUnitValueFn ibonl;
    IbTransferFn ibrd;
    IbTransferFn ibwrt;
    IbUnitValueFn ibtmo;
    volatile int *ibsta;
    volatile int *iberr;
    volatile long *ibcnt;
};

const char ABORT_COMMAND[] = "ABORT\r\n";
const int ABORT_LENGTH = 5; /* "ABORT" without its line end, to a unit being replaced */
const int MODEL_FORMAT_CODE = PARITY_7_ODD; /* every model but 340 */
const size_t DRAIN_CHUNK = 512;
const size_t DRAIN_LIMIT = 64 * 1024; /* stale bytes dropped before one command, at most */

struct LinkState {
    int16_t unit;       /* GPIB unit descriptor, -1 while none */
    HMODULE gpib;       /* "GPIB-32.DLL" while a unit is open */
    GpibApi api;
    HANDLE gpib_mutex;  /* "VantGPIBMutex", kept once obtained; INVALID_HANDLE_VALUE before */
    HANDLE serial;      /* INVALID_HANDLE_VALUE while none */
    SOCKET socket;      /* INVALID_SOCKET while none */
    DWORD receive_ms;   /* the socket's receive time-out as last set */
};

LinkState g_link = {-1, nullptr, {}, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_SOCKET, 0};

link_send_fn g_send_seam = nullptr;

int send_some(SOCKET s, const char *bytes, int length)
{
    if (g_send_seam)
        return g_send_seam((uintptr_t)s, bytes, length, 0);
    return send(s, bytes, length, 0);
}

int fail(int code)
{
    errno = code;
    return -1;
}

/* Winsock failures also go to the thread's last error, where callers may read them. */
int socket_fail(int code)
{
    WSASetLastError(code);
    SetLastError((DWORD)code);
    errno = code;
    return -1;
}

/* A failed Win32 call whose last error is 0 must still not read as success. */
int system_error(DWORD fallback)
{
    DWORD e = GetLastError();
    return (int)(e ? e : fallback);
}

uint32_t elapsed_ms(DWORD start)
{
    return (uint32_t)(GetTickCount() - start);
}

/* ---- GPIB ---------------------------------------------------------------------------- */

/* WAIT_ABANDONED means a holder died: the mutex is ours now and the bus is free. */
int gpib_lock(void)
{
    DWORD r = WaitForSingleObject(g_link.gpib_mutex, INFINITE);
    if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
        return 0;
    return fail(system_error(ERROR_GEN_FAILURE));
}

void gpib_unlock(void)
{
    ReleaseMutex(g_link.gpib_mutex);
}

bool gpib_failed(void)
{
    return (*g_link.api.ibsta & LINK_GPIB_ERR) != 0;
}

void gpib_unload(void)
{
    if (g_link.gpib)
        FreeLibrary(g_link.gpib);
    g_link.gpib = nullptr;
    memset(&g_link.api, 0, sizeof g_link.api);
}

/* Takes the unit offline and forgets it; the caller unloads the library. */
void gpib_offline(void)
{
    if (g_link.unit < 0)
        return;
    int locked = gpib_lock() == 0;
    g_link.api.ibonl(g_link.unit, 0);
    g_link.unit = -1;
    if (locked)
        gpib_unlock();
}

int gpib_bind(void)
{
    HMODULE lib = LoadLibraryA(LINK_GPIB_LIBRARY);
    if (!lib)
        return fail(system_error(ERROR_MOD_NOT_FOUND));
    GpibApi api;
    api.ibsta = (volatile int *)(void *)GetProcAddress(lib, "user_ibsta");
    api.iberr = (volatile int *)(void *)GetProcAddress(lib, "user_iberr");
    api.ibcnt = (volatile long *)(void *)GetProcAddress(lib, "user_ibcnt");
    api.ibclr = (IbUnitFn)(void *)GetProcAddress(lib, "ibclr");
    api.ibdev = (IbDevFn)(void *)GetProcAddress(lib, "ibdev");
    api.ibonl = (IbUnitValueFn)(void *)GetProcAddress(lib, "ibonl");
    api.ibrd = (IbTransferFn)(void *)GetProcAddress(lib, "ibrd");
    api.ibwrt = (IbTransferFn)(void *)GetProcAddress(lib, "ibwrt");
    api.ibtmo = (IbUnitValueFn)(void *)GetProcAddress(lib, "ibtmo");
    if (!api.ibsta || !api.iberr || !api.ibcnt || !api.ibclr || !api.ibdev || !api.ibonl || !api.ibrd ||
        !api.ibwrt || !api.ibtmo) {
        FreeLibrary(lib);
        return fail(0);
    }
    g_link.gpib = lib;
    g_link.api = api;
    return 0;
}

/* Only the rights the link uses: what the shared descriptor grants every account. */
int gpib_mutex(void)
{
    if (g_link.gpib_mutex != INVALID_HANDLE_VALUE)
        return 0;
    HANDLE m = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, LINK_GPIB_MUTEX);
    if (!m) {
        SECURITY_ATTRIBUTES *attributes = sys_security_attributes();
        if (!attributes)
            return fail(system_error(ERROR_GEN_FAILURE));
        m = CreateMutexA(attributes, FALSE, LINK_GPIB_MUTEX);
    }
    if (!m)
        return fail(system_error(ERROR_GEN_FAILURE));
    g_link.gpib_mutex = m;
    return 0;
}

int gpib_open(const ConnectionSettings *settings)
{
    if (gpib_bind() < 0)
        return -1;
    if (gpib_mutex() < 0 || gpib_lock() < 0) {
        int code = errno;
        gpib_unload();
        return fail(code);
    }
    /* A descriptor of 0 is a unit like any other: "open" is unit >= 0 everywhere. */
    int unit = g_link.api.ibdev(settings->gpib_board, settings->gpib_address, 0, LINK_GPIB_TIMEOUT, 1, 0);
    if (unit < 0) {
        int code = *g_link.api.iberr;
        gpib_unlock();
        gpib_unload();
        return fail(code);
    }
    g_link.api.ibclr(unit);
    if (!gpib_failed())
        g_link.api.ibtmo(unit, LINK_GPIB_TIMEOUT);
    if (gpib_failed()) {
        int code = *g_link.api.iberr;
        g_link.api.ibonl(unit, 0);
        gpib_unlock();
        gpib_unload();
        return fail(code);
    }
    g_link.unit = (int16_t)unit;
    gpib_unlock();
    return 0;
}

int gpib_write(const char *command, int length)
{
    if (gpib_lock() < 0)
        return -1;
    g_link.api.ibwrt(g_link.unit, (void *)command, length);
    int failed = gpib_failed(), code = *g_link.api.iberr;
    gpib_unlock();
    return failed ? fail(code) : 0;
}

/* 0 with *count bytes, -1 with errno; *timed_out when the library reported TIMO. */
int gpib_read(char *reply, unsigned room, unsigned *count, bool *timed_out)
{
    if (gpib_lock() < 0)
        return -1;
    g_link.api.ibrd(g_link.unit, reply, (long)room);
    int status = *g_link.api.ibsta, code = *g_link.api.iberr;
    long n = *g_link.api.ibcnt;
    gpib_unlock();
    if (status & LINK_GPIB_TIMO) {
        *timed_out = true;
        return fail(LINK_TIMEOUT_ERROR);
    }
    if (status & LINK_GPIB_ERR)
        return fail(code);
    *count = n < 0 ? 0 : ((unsigned long)n > room ? room : (unsigned)n);
    return 0;
}

/* ---- RS-232 -------------------------------------------------------------------------- */

void serial_close(void)
{
    if (g_link.serial != INVALID_HANDLE_VALUE)
        CloseHandle(g_link.serial);
    g_link.serial = INVALID_HANDLE_VALUE;
}

/* The port name goes into "\\.\%s": only a plain device name such as COM3, never a
 * text that would make the path name a volume, a pipe or another device. */
bool serial_port_name(const ConnectionSettings *settings, char *name)
{
    size_t n = 0;
    while (n < COM_PORT_SIZE && settings->com_port[n]) {
        if (!isalnum((unsigned char)settings->com_port[n]))
            return false;
        name[n] = settings->com_port[n];
        n++;
    }
    name[n] = '\0';
    return n > 0;
}

int serial_open(const ConnectionSettings *settings)
{
    DWORD speed = settings->baud_rate;
    int format = MODEL_FORMAT_CODE;
    if (settings->model == MODEL_340)
        format = settings->parity;
    else if (settings->model == MODEL_350)
        speed = LINK_SERIAL_57600;

    char port[COM_PORT_SIZE + 1], path[COM_PORT_SIZE + 8];
    if (!serial_port_name(settings, port))
        return fail(ERROR_INVALID_NAME);
    snprintf(path, sizeof path, "\\\\.\\%s", port);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return fail(system_error(ERROR_GEN_FAILURE));
    PurgeComm(h, PURGE_TXCLEAR);
    PurgeComm(h, PURGE_RXCLEAR);
    DCB dcb;
    memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) {
        int code = system_error(ERROR_GEN_FAILURE);
        CloseHandle(h);
        return fail(code);
    }
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = speed;
    dcb.StopBits = ONESTOPBIT;
    if (format == PARITY_8_NONE) {
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.fParity = FALSE;
    } else {
        dcb.ByteSize = 7;
        dcb.Parity = format == PARITY_7_EVEN ? EVENPARITY : ODDPARITY;
        dcb.fParity = TRUE;
    }
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(h, &dcb)) {
        int code = system_error(ERROR_GEN_FAILURE);
        CloseHandle(h);
        return fail(code);
    }
    g_link.serial = h;
    return 0;
}

int serial_write(const char *command, int length)
{
    /* Whatever arrived since the last reply belongs to no query of ours. A purge
     * that fails leaves it to the reply framing, which stops at the first LF. */
    PurgeComm(g_link.serial, PURGE_RXCLEAR);
    DWORD written = 0;
    BOOL ok = WriteFile(g_link.serial, command, (DWORD)length, &written, nullptr);
    int code = (int)GetLastError();
    if (ok && written == (DWORD)length) {
        errno = code;
        return 0;
    }
    return fail(code ? code : ERROR_WRITE_FAULT);
}

/* The bytes up to and including the first LF among the n new ones at from; what
 * follows it is cleared. Returns the new stored length and sets *ended. */
unsigned end_at_line_feed(char *reply, unsigned from, unsigned n, bool *ended)
{
    char *lf = (char *)memchr(reply + from, '\n', n);
    if (!lf)
        return from + n;
    *ended = true;
    unsigned end = (unsigned)(lf - reply) + 1;
    memset(reply + end, 0, from + n - end);
    return end;
}

/* 0 with *count bytes ending in LF (or filling room), -1 with errno. A read error
 * returns at once with *hard set: the Part's rule is that those go uncounted. */
int serial_read(char *reply, unsigned room, unsigned *count, bool *ended, bool *timed_out, bool *hard)
{
    DWORD start = GetTickCount();
    unsigned stored = 0;
    while (!*ended && stored < room) {
        if (elapsed_ms(start) >= LINK_SERIAL_REPLY_MS) {
            *timed_out = true;
            break;
        }
        DWORD errors = 0;
        COMSTAT stat;
        if (!ClearCommError(g_link.serial, &errors, &stat)) {
            *hard = true;
            return fail(system_error(ERROR_GEN_FAILURE));
        }
        if (stat.cbInQue == 0) {
            Sleep(LINK_SERIAL_POLL_MS);
            continue;
        }
        DWORD want = stat.cbInQue < room - stored ? stat.cbInQue : room - stored, got = 0;
        if (!ReadFile(g_link.serial, reply + stored, want, &got, nullptr) || got < want) {
            *hard = true;
            return fail(system_error(ERROR_READ_FAULT));
        }
        stored = end_at_line_feed(reply, stored, got, ended);
    }
    *count = stored;
    return 0;
}

/* ---- TCP ----------------------------------------------------------------------------- */

void socket_close(void)
{
    if (g_link.socket != INVALID_SOCKET)
        closesocket(g_link.socket);
    g_link.socket = INVALID_SOCKET;
}

int set_blocking(SOCKET s, bool blocking)
{
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &non_blocking) == 0 ? 0 : -1;
}

/* A connect that gives up after LINK_TCP_CONNECT_MS: an unreachable address would
 * otherwise hold the caller (and a stop request) for the system's minutes. */
int connect_bounded(SOCKET s, const sockaddr *address, int length)
{
    if (set_blocking(s, false) < 0)
        return WSAGetLastError();
    if (connect(s, address, length) == 0)
        return set_blocking(s, true) < 0 ? WSAGetLastError() : 0;
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK)
        return code;
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval wait = {LINK_TCP_CONNECT_MS / 1000, (LINK_TCP_CONNECT_MS % 1000) * 1000};
    int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0)
        return WSAETIMEDOUT;
    if (ready < 0)
        return WSAGetLastError();
    int so_error = 0, so_length = sizeof so_error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char *)&so_error, &so_length) != 0)
        return WSAGetLastError();
    if (so_error)
        return so_error;
    if (!FD_ISSET(s, &writable))
        return WSAECONNREFUSED;
    return set_blocking(s, true) < 0 ? WSAGetLastError() : 0;
}

int set_option(SOCKET s, int level, int option, DWORD value)
{
    return setsockopt(s, level, option, (const char *)&value, sizeof value) == 0 ? 0 : WSAGetLastError();
}

/* Set once per connection, not at every transfer: each setsockopt is a round trip
 * to the Wine server. Without TCP_NODELAY a command that follows an unanswered one
 * (the end of a scan's remote frame) waits for the delayed acknowledgement. */
int tcp_configure(SOCKET s)
{
    int code = set_option(s, IPPROTO_TCP, TCP_NODELAY, 1);
    if (!code)
        code = set_option(s, SOL_SOCKET, SO_SNDTIMEO, LINK_TCP_REPLY_MS);
    if (!code)
        code = set_option(s, SOL_SOCKET, SO_RCVTIMEO, LINK_TCP_REPLY_MS);
    return code;
}

int tcp_open(const ConnectionSettings *settings)
{
    if (!send_socket_startup())
        return fail(system_error(ERROR_GEN_FAILURE));
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return socket_fail(WSAGetLastError());
    char host[ETHERNET_ADDRESS_SIZE];
    snprintf(host, sizeof host, "%.*s", ETHERNET_ADDRESS_SIZE - 1, settings->ethernet_address);
    /* The fallback reads the same field: a dotted address that the name service
     * does not know is resolved back to a host entry. */
    hostent *entry = gethostbyname(host);
    if (!entry) {
        unsigned long address = inet_addr(host);
        if (address != INADDR_NONE)
            entry = gethostbyaddr((const char *)&address, sizeof address, AF_INET);
    }
    if (!entry || entry->h_addrtype != AF_INET || !entry->h_addr_list || !entry->h_addr_list[0]) {
        int code = WSAGetLastError();
        closesocket(s);
        return socket_fail(code ? code : WSAHOST_NOT_FOUND);
    }
    sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons(INSTRUMENT_TCP_PORT);
    memcpy(&peer.sin_addr, entry->h_addr_list[0], sizeof peer.sin_addr);
    int code = connect_bounded(s, (const sockaddr *)&peer, sizeof peer);
    if (!code)
        code = tcp_configure(s);
    if (code) {
        closesocket(s);
        return socket_fail(code);
    }
    g_link.socket = s;
    g_link.receive_ms = LINK_TCP_REPLY_MS;
    return 0;
}

/* Reads whatever is already waiting: a late reply to an earlier query would
 * otherwise be taken as the reply to the next one. The count of waiting bytes is
 * asked without a wait, and only bytes that are there are read, so nothing waits
 * when there is nothing stale (the usual case). Bounded, so that a peer that never
 * stops sending cannot hold the command back for ever. */
void tcp_drain(void)
{
    char scratch[DRAIN_CHUNK];
    for (size_t drained = 0; drained < DRAIN_LIMIT;) {
        u_long waiting = 0;
        if (ioctlsocket(g_link.socket, FIONREAD, &waiting) != 0 || waiting == 0)
            return;
        size_t room = DRAIN_LIMIT - drained < sizeof scratch ? DRAIN_LIMIT - drained : sizeof scratch;
        int want = (int)(waiting < room ? waiting : room);
        int n = recv(g_link.socket, scratch, want, 0);
        if (n <= 0)
            return; /* a closed or failed connection shows in the send or the read */
        drained += (size_t)n;
    }
}

int tcp_write(const char *command, int length)
{
    tcp_drain();
    int sent = 0;
    while (sent < length) {
        int n = send_some(g_link.socket, command + sent, length - sent);
        if (n == SOCKET_ERROR) {
            int code = WSAGetLastError();
            return socket_fail(code ? code : WSAECONNABORTED);
        }
        sent += n;
    }
    int code = WSAGetLastError();
    SetLastError((DWORD)code);
    errno = code;
    return 0;
}

/* The receive time-out, changed only when a reply came in pieces. */
int tcp_receive_within(DWORD ms)
{
    if (g_link.receive_ms == ms)
        return 0;
    int code = set_option(g_link.socket, SOL_SOCKET, SO_RCVTIMEO, ms);
    if (code)
        return code;
    g_link.receive_ms = ms;
    return 0;
}

/* Gathers one reply until its LF, room bytes or the 1000 ms deadline. Each receive
 * waits by itself (the socket's receive time-out), with no wait of its own before
 * it; a reply that comes in pieces has its time-out cut to what is left of the
 * 1000 ms, so the bound holds for the whole reply. */
int tcp_read(char *reply, unsigned room, unsigned *count, bool *ended, bool *timed_out)
{
    DWORD start = GetTickCount();
    unsigned stored = 0;
    while (!*ended && stored < room) {
        uint32_t spent = elapsed_ms(start);
        if (spent >= LINK_TCP_REPLY_MS) {
            *timed_out = true;
            break;
        }
        int code = tcp_receive_within(LINK_TCP_REPLY_MS - (stored ? spent : 0));
        if (code) {
            *count = stored;
            return socket_fail(code);
        }
        int n = recv(g_link.socket, reply + stored, (int)(room - stored), 0);
        if (n == 0) {
            *count = stored;
            return socket_fail(WSAECONNRESET); /* the instrument closed the connection */
        }
        if (n < 0) {
            code = WSAGetLastError();
            *timed_out = code == WSAETIMEDOUT;
            *count = stored;
            return socket_fail(code);
        }
        stored = end_at_line_feed(reply, stored, (unsigned)n, ended);
    }
    *count = stored;
    if (*timed_out)
        return socket_fail(WSAETIMEDOUT);
    return 0;
}

/* ---- one close for every transport --------------------------------------------------- */

void close_all(void)
{
    if (g_link.unit >= 0)
        gpib_offline();
    gpib_unload();
    serial_close();
    socket_close();
}

} // namespace

extern "C" {

void *link_gpib_mutex(void)
{
    return g_link.gpib_mutex;
}

void link_seam_send(link_send_fn send_function)
{
    g_send_seam = send_function;
}

int link_transport(void)
{
    if (g_link.unit >= 0)
        return LINK_GPIB;
    if (g_link.serial != INVALID_HANDLE_VALUE)
        return LINK_SERIAL;
    if (g_link.socket != INVALID_SOCKET)
        return LINK_TCP;
    return LINK_NONE;
}

int link_open(const ConnectionSettings *settings)
{
    if (link_transport() == LINK_GPIB)
        link_write(ABORT_COMMAND, ABORT_LENGTH);
    close_all();
    if (!settings)
        return fail(EINVAL);
    switch (settings->communication) {
    case COMM_GPIB:
        return gpib_open(settings);
    case COMM_RS232:
        return serial_open(settings);
    case COMM_ETHERNET:
        return tcp_open(settings);
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

void link_close(void)
{
    if (link_transport() == LINK_NONE)
        return;
    link_write(ABORT_COMMAND, (int)strlen(ABORT_COMMAND));
    close_all();
}

int link_write(const char *command, int length)
{
    if (!command || length < 0)
        length = 0;
    dbg_print_n(command, length);
    dbg_print("\r\n", 0);
    int r;
    switch (link_transport()) {
    case LINK_GPIB:
        r = gpib_write(command, length);
        break;
    case LINK_SERIAL:
        r = serial_write(command, length);
        break;
    case LINK_TCP:
        r = tcp_write(command, length);
        break;
    default:
        r = fail(ERROR_NOT_READY);
        break;
    }
    /* The trace's counters count beside the statistics, into the channels an
     * operator names for them. */
    if (r < 0) {
        int code = errno;
        comm_count_tx_errors(0, 1);
        dbg_count_tx_comm_error(1);
        if (code == WSAETIMEDOUT) /* a TCP send that its time-out ended */
            dbg_count_tx_timeout(1);
        dbg_print("Write failure\r\n", 0);
        errno = code;
        return -1;
    }
    comm_count_tx_packets(0, 1);
    dbg_count_tx_good_packet(1);
    comm_count_tx_bytes(0, (uint32_t)length);
    dbg_count_tx(length);
    return 0;
}

int link_read(char *reply, unsigned size)
{
    if (!reply || size == 0)
        return fail(EINVAL);
    memset(reply, 0, size);
    unsigned room = size - 1, count = 0;
    bool ended = false, timed_out = false, hard = false;
    int r;
    int transport = link_transport();
    switch (transport) {
    case LINK_GPIB:
        r = gpib_read(reply, room, &count, &timed_out);
        ended = true; /* a GPIB reply ends where the read ends */
        break;
    case LINK_SERIAL:
        r = serial_read(reply, room, &count, &ended, &timed_out, &hard);
        if (hard)
            return -1;
        break;
    case LINK_TCP:
        r = tcp_read(reply, room, &count, &ended, &timed_out);
        break;
    default:
        r = fail(ERROR_NOT_READY);
        break;
    }
    if (r == 0 && transport != LINK_GPIB) {
        if (timed_out)
            r = fail(LINK_TIMEOUT_ERROR);
        else if (!ended || count < 2)
            r = fail(ERROR_INVALID_DATA); /* no line end within the buffer, or a bare LF */
    }
    if (r < 0) {
        int code = errno;
        if (timed_out) {
            comm_count_rx_timeouts(0, 1);
            dbg_count_rx_timeout(1);
        }
        comm_count_rx_comm_errors(0, 1);
        dbg_count_rx_comm_error(1);
        dbg_print("Read failure\r\n", 0);
        errno = code;
        return -1;
    }
    comm_count_rx_packets(0, 1);
    dbg_count_rx_good_packet(1);
    comm_count_rx_bytes(0, count);
    dbg_count_rx((int)count);
    dbg_print_n(reply, (int)count);
    return 0;
}

void link_curve_value_name(int curve, char *value_name, size_t size)
{
    char directory[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof directory, directory);
    if (n == 0 || n >= sizeof directory)
        directory[0] = '\0';
    const char *last = strrchr(directory, '\\');
    snprintf(value_name, size, "%s_%d", last ? last + 1 : directory, curve);
}

void link_curve_name(const ConnectionSettings *settings, int curve, char name[LINK_CURVE_NAME_SIZE])
{
    char value_name[LINK_CURVE_VALUE_NAME_SIZE];
    link_curve_value_name(curve, value_name, sizeof value_name);

    uint32_t type = 0, size = LINK_CURVE_NAME_SIZE;
    memset(name, 0, LINK_CURVE_NAME_SIZE);
    if (registry_access_value(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, KEY_QUERY_VALUE, value_name, &type, name, &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        name[LINK_CURVE_NAME_SIZE - 1] = '\0';
        return;
    }
    memset(name, 0, LINK_CURVE_NAME_SIZE);
    if (!settings || settings->model != MODEL_218) {
        snprintf(name, LINK_CURVE_NAME_SIZE, "Curve %d", curve);
        return;
    }
    static const char *const standard[] = {"",       "DT-470", "DT-500",  "CTI DIODE", "DT-670",
                                           "DT-470", "PT-100", "PT-1000", "DT-470",    "DT-470"};
    if (curve >= 1 && curve <= 9)
        snprintf(name, LINK_CURVE_NAME_SIZE, "%s", standard[curve]);
    else if (curve >= 21)
        snprintf(name, LINK_CURVE_NAME_SIZE, "User Curve %d", curve);
}

} // extern "C"
