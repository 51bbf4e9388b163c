/* TcpPeer: the minimal client side of an instrument connection for the
 * simulator's own tests: connect, send bytes, read what arrives with a time-out.
 * Failures are reported through GoogleTest. */
#ifndef TCP_PEER_H
#define TCP_PEER_H

#include <winsock2.h>

#include <string>

class TcpPeer {
public:
    TcpPeer(const std::string &address, int port);
    ~TcpPeer();
    bool connected() const { return s_ != INVALID_SOCKET; }
    void send_text(const std::string &bytes);
    /* Everything up to and including the first LF, or what came before the
     * time-out ran out. */
    std::string read_line(DWORD timeout_ms = 5000);
    /* The bytes of the next single receive (what one segment brought). */
    std::string read_chunk(DWORD timeout_ms = 5000);
    /* The first count bytes, or what came before the time-out ran out: for a reply
     * without a line end, or one whose line end is followed by more. */
    std::string read_bytes(size_t count, DWORD timeout_ms = 5000);
    /* Everything that arrives within wait_ms. */
    std::string read_for(DWORD wait_ms);
    /* True when the peer has closed the connection (within timeout_ms). */
    bool closed_by_peer(DWORD timeout_ms = 5000);
    /* One command and its reply line. */
    std::string query(const std::string &command) { send_text(command); return read_line(); }

private:
    SOCKET s_ = INVALID_SOCKET;
    std::string pending_;
    int receive(DWORD timeout_ms); /* bytes received into pending_, 0 at time-out, -1 closed */
};

#endif
