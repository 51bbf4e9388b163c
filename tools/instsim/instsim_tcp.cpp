/* instsim_tcp: the simulator's TCP transport, a listener on one loopback address
 * (one per test, so that simulators never meet) and a thread per connection. A
 * drop fault or the control protocol's "drop" closes the connection; the listener
 * stays, so the driver can connect again. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "instsim_session.h"
#include "instsim_transport.h"

namespace {

const DWORD POLL_MS = 50; /* how soon a connection notices a "drop" */

struct Connection {
    SOCKET s;
};

int send_all(void *ctx, const char *bytes, size_t length)
{
    SOCKET s = ((Connection *)ctx)->s;
    while (length > 0) {
        int n = send(s, bytes, (int)length, 0);
        if (n == SOCKET_ERROR)
            return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

DWORD WINAPI connection_thread(LPVOID arg)
{
    Connection c = *(Connection *)arg;
    delete (Connection *)arg;
    long generation = sim_drop_generation();
    SimFramer framer;
    char buf[4096];
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(c.s, &readable);
        timeval tv = {0, (long)POLL_MS * 1000};
        int ready = select(0, &readable, NULL, NULL, &tv);
        if (ready == SOCKET_ERROR || sim_drop_generation() != generation)
            break;
        if (ready == 0)
            continue;
        int n = recv(c.s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        std::vector<std::string> commands;
        framer.feed(buf, (size_t)n, commands);
        bool closing = false;
        for (const std::string &command : commands) {
            SimReply reply;
            sim_command(command, reply);
            if (reply.drop || sim_deliver(reply, send_all, &c) != 0) {
                closing = true;
                break;
            }
        }
        if (closing)
            break;
    }
    closesocket(c.s);
    return 0;
}

DWORD WINAPI listener_thread(LPVOID arg)
{
    SOCKET listener = (SOCKET)(UINT_PTR)arg;
    for (;;) {
        SOCKET s = accept(listener, NULL, NULL);
        if (s == INVALID_SOCKET) {
            Sleep(POLL_MS); /* a failed accept (no resources) is tried again */
            continue;
        }
        BOOL nodelay = TRUE; /* each reply piece goes out as its own segment */
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
        HANDLE t = CreateThread(NULL, 0, connection_thread, new Connection{s}, 0, NULL);
        if (t)
            CloseHandle(t);
        else
            closesocket(s);
    }
    return 0;
}

} // namespace

int sim_tcp_listen(const std::string &address, int port, std::string &err)
{
    WSADATA wsa;
    int rc = WSAStartup(MAKEWORD(2, 2), &wsa);
    if (rc != 0) {
        err = "WSAStartup: error " + std::to_string(rc);
        return -1;
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((u_short)port);
    if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        err = "'" + address + "' is not an IPv4 address";
        return -1;
    }
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        err = "socket: error " + std::to_string(WSAGetLastError());
        return -1;
    }
    /* A simulator of an earlier test may have left the address in TIME_WAIT. */
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, (const char *)&reuse, sizeof reuse);
    if (bind(listener, (sockaddr *)&sa, sizeof sa) != 0 || listen(listener, 8) != 0) {
        err = "listening on " + address + ":" + std::to_string(port) + ": error " + std::to_string(WSAGetLastError());
        closesocket(listener);
        return -1;
    }
    HANDLE t = CreateThread(NULL, 0, listener_thread, (LPVOID)(UINT_PTR)listener, 0, NULL);
    if (!t) {
        err = "CreateThread: error " + std::to_string(GetLastError());
        closesocket(listener);
        return -1;
    }
    CloseHandle(t);
    return 0;
}
