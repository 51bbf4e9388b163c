/* TcpPeer: see tcp_peer.h. */
#include "tcp_peer.h"

#include <ws2tcpip.h>

#include <gtest/gtest.h>

// Connects a blocking TCP client in the constructor and turns the incoming byte stream into lines,
// counted bytes or time windows. The reads share pending_: receive() appends what arrived, and a
// read takes its result off the front, so bytes beyond that result wait for the next read. A
// failed start-up or connect leaves s_ at INVALID_SOCKET, after which sends report a failure and
// receive() returns -1 without waiting.
TcpPeer::TcpPeer(const std::string &address, int port)
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        ADD_FAILURE() << "WSAStartup failed";
        return;
    }
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((u_short)port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == INVALID_SOCKET || connect(s_, (sockaddr *)&sa, sizeof sa) != 0) {
        ADD_FAILURE() << "cannot connect to " << address << ":" << port << ": error " << WSAGetLastError();
        if (s_ != INVALID_SOCKET)
            closesocket(s_);
        s_ = INVALID_SOCKET;
        return;
    }
    BOOL nodelay = TRUE;
    // Without this, a small second send could be held back until the first one is acknowledged.
    setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, (const char *)&nodelay, sizeof nodelay);
}

TcpPeer::~TcpPeer()
{
    if (s_ != INVALID_SOCKET)
        closesocket(s_);
}

void TcpPeer::send_text(const std::string &bytes)
{
    if (s_ == INVALID_SOCKET || send(s_, bytes.data(), (int)bytes.size(), 0) != (int)bytes.size())
        ADD_FAILURE() << "sending '" << bytes << "' failed: error " << WSAGetLastError();
}

int TcpPeer::receive(DWORD timeout_ms)
{
    if (s_ == INVALID_SOCKET)
        return -1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s_, &readable);
    // Whole seconds and the rest in microseconds: 2500 ms gives {2, 500000}.
    timeval tv = {(long)(timeout_ms / 1000), (long)(timeout_ms % 1000) * 1000};
    int ready = select(0, &readable, NULL, NULL, &tv);
    if (ready <= 0)
        return ready < 0 ? -1 : 0;
    char buf[4096];
    int n = recv(s_, buf, sizeof buf, 0);
    // Zero bytes is an orderly close and a negative count an error; callers see both as -1, kept
    // apart from the 0 of a time-out.
    if (n <= 0)
        return -1;
    pending_.append(buf, (size_t)n);
    return n;
}

std::string TcpPeer::read_line(DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl + 1);
            pending_.erase(0, nl + 1);
            return line;
        }
        // The unsigned difference stays right when the tick count wraps past zero.
        DWORD spent = GetTickCount() - start;
        if (spent >= timeout_ms || receive(timeout_ms - spent) < 0) {
            std::string partial;
            partial.swap(pending_);
            return partial;
        }
    }
}

std::string TcpPeer::read_bytes(size_t count, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (DWORD spent = 0; pending_.size() < count && spent < timeout_ms; spent = GetTickCount() - start)
        if (receive(timeout_ms - spent) < 0)
            break;
    std::string bytes = pending_.substr(0, count);
    pending_.erase(0, bytes.size());
    return bytes;
}

std::string TcpPeer::read_chunk(DWORD timeout_ms)
{
    if (pending_.empty())
        receive(timeout_ms);
    std::string chunk;
    chunk.swap(pending_);
    return chunk;
}

std::string TcpPeer::read_for(DWORD wait_ms)
{
    DWORD start = GetTickCount();
    for (DWORD spent = 0; spent < wait_ms; spent = GetTickCount() - start)
        if (receive(wait_ms - spent) < 0)
            break;
    std::string all;
    all.swap(pending_);
    return all;
}

// Bytes that arrive before the close do not end the wait; they stay in pending_ for a later read.
bool TcpPeer::closed_by_peer(DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (DWORD spent = 0; spent < timeout_ms; spent = GetTickCount() - start)
        if (receive(timeout_ms - spent) < 0)
            return true;
    return false;
}
