/* A small instrument at the other end of the link, inside the test process: a
 * thread that takes command lines (ending in CR LF) over TCP or a serial port and
 * answers each through the test's handler, which may answer in pieces, with extra
 * bytes, without a line end, late, never, or drop the connection.
 *
 * Used by the link tests; the full instrument simulator is a tool of its own. */
#ifndef LINK_PEER_H
#define LINK_PEER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LinkPeer;

/* What a handler can do with the current connection. */
class PeerReply {
public:
    explicit PeerReply(LinkPeer *peer) : peer_(peer) {}
    void send(const std::string &bytes);
    /* Hands the connection what it takes now, without waiting: the number of bytes
     * taken (0 while it is full), or -1 when the connection is gone. For a handler
     * that keeps sending and must see its stop between sends (send waits, up to a
     * few seconds, until every byte has gone). */
    int send_now(const std::string &bytes);
    void pause(int ms) { Sleep((DWORD)ms); }
    /* Closes the TCP connection (the next one is accepted). */
    void drop();

private:
    LinkPeer *peer_;
};

typedef std::function<void(PeerReply &reply, const std::string &command)> PeerHandler;

class LinkPeer {
public:
    ~LinkPeer();
    /* Listens on address:7777. */
    bool listen_tcp(const char *address);
    /* Listens on port 7777 of a loopback address that nobody else uses now (the
     * test programs of every engineer's run share the loopback network); false
     * when none was found in a generous number of tries. */
    bool listen_tcp_somewhere();
    const std::string &address() const { return address_; }
    /* Serves an open serial port handle (the other end of a pty pair). */
    bool serve_serial(HANDLE port);
    void on_command(PeerHandler handler);
    void stop();

    /* Every command line received, without its CR LF; ABORT without a line end
     * shows as the bytes that were left when the connection closed. */
    std::vector<std::string> commands();
    /* Every byte received, in order, across connections. */
    std::string received();
    /* Connections accepted so far. */
    int connections() const { return connections_; }
    /* Waits (generously bounded) until n commands have arrived. */
    bool wait_commands(size_t n, int timeout_ms = 10000);

private:
    friend class PeerReply;
    void run_tcp();
    void run_serial();
    void take(const char *bytes, int n, PeerReply &reply);
    void send_bytes(const std::string &bytes);
    int send_without_waiting(const std::string &bytes);
    void drop_connection();
    void flush_partial();

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET connection_ = INVALID_SOCKET;
    HANDLE serial_ = INVALID_HANDLE_VALUE;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    PeerHandler handler_;
    std::string address_;
    std::string pending_;
    std::string received_;
    std::vector<std::string> commands_;
};

/* One query through the link and its reply: the reply text, "<failed N>" or
 * "<write failed N>" with errno. The buffer must come back ended by a NUL. */
std::string link_query(const char *command, unsigned size = 64);

/* A loopback address 127.A.B.C picked at random (A from 100 up, clear of the
 * addresses other tests choose by hand); a caller whose bind fails picks again. */
std::string loopback_address();

/* WSAStartup for the test's own sockets. */
void peer_socket_startup();

#endif
