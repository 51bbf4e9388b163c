/* The link tests' in-process instrument (see link_peer.h). */
#include "link_peer.h"

#include "link.h"

#include <ws2tcpip.h>

#include <errno.h>
#include <string.h>

// Plays an instrument on a thread of its own: bytes from a TCP connection or a serial port are cut
// into command lines, logged, and handed to the test's handler, whose replies go back through
// PeerReply to the same transport. The sockets belong to that thread while it runs, and stop()
// joins it before closing them. The mutex guards what the test thread shares with it: the handler,
// the logs and the unfinished line.
void peer_socket_startup()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

std::string link_query(const char *command, unsigned size)
{
    if (link_write(command, (int)strlen(command)) != 0)
        return "<write failed " + std::to_string(errno) + ">";
    // The filler is not NUL, so a NUL in the last byte must have come from link_read. With size 64
    // that is byte 63.
    std::string buffer(size, '\x7f');
    if (link_read(&buffer[0], size) != 0)
        return "<failed " + std::to_string(errno) + ">";
    if (buffer[size - 1] != '\0')
        return "<not ended>";
    return std::string(buffer.c_str());
}

void PeerReply::send(const std::string &bytes)
{
    peer_->send_bytes(bytes);
}

int PeerReply::send_now(const std::string &bytes)
{
    return peer_->send_without_waiting(bytes);
}

void PeerReply::drop()
{
    peer_->drop_connection();
}

LinkPeer::~LinkPeer()
{
    stop();
}

std::string loopback_address()
{
    // The process id goes into the seed so that test programs started in the same tick take
    // different sequences.
    static unsigned state = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
    state = state * 1103515245u + 12345u;
    unsigned r = state >> 8;
    // The divisors peel independent parts off r: 1234567 gives 100 + 67, 12345 % 250 = 95 and 1 +
    // 49, so 127.167.95.50. The last part stays within 1 to 250.
    return "127." + std::to_string(100 + r % 100) + "." + std::to_string((r / 100) % 250) + "." +
           std::to_string(1 + (r / 25000) % 250);
}

bool LinkPeer::listen_tcp_somewhere()
{
    for (int attempt = 0; attempt < 50; attempt++)
        if (listen_tcp(loopback_address().c_str()))
            return true;
    return false;
}

bool LinkPeer::listen_tcp(const char *address)
{
    peer_socket_startup();
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET)
        return false;
    BOOL reuse = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, (const char *)&reuse, sizeof reuse);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(7777);
    local.sin_addr.s_addr = inet_addr(address);
    if (bind(listener_, (sockaddr *)&local, sizeof local) != 0 || listen(listener_, 4) != 0) {
        closesocket(listener_);
        // Reset so that stop() does not close the same socket a second time.
        listener_ = INVALID_SOCKET;
        return false;
    }
    address_ = address;
    thread_ = std::thread([this] { run_tcp(); });
    return true;
}

bool LinkPeer::serve_serial(HANDLE port)
{
    // The handle stays the caller's: stop() does not close it, so it must remain open until the
    // thread has been joined.
    serial_ = port;
    thread_ = std::thread([this] { run_serial(); });
    return true;
}

void LinkPeer::on_command(PeerHandler handler)
{
    std::lock_guard<std::mutex> hold(mutex_);
    handler_ = handler;
}

// May be called again, as the destructor does: a joined thread and reset sockets are skipped. The
// join waits for a running handler to return, so a handler that loops must end by itself.
void LinkPeer::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (connection_ != INVALID_SOCKET)
        closesocket(connection_);
    connection_ = INVALID_SOCKET;
    if (listener_ != INVALID_SOCKET)
        closesocket(listener_);
    listener_ = INVALID_SOCKET;
}

std::vector<std::string> LinkPeer::commands()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return commands_;
}

std::string LinkPeer::received()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
}

bool LinkPeer::wait_commands(size_t n, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (commands().size() >= n)
            return true;
        Sleep(10);
    }
    // A last look catches a command that came during the final sleep, and serves a time-out of 0.
    return commands().size() >= n;
}

/* Splits the input into CR LF lines and answers each through the handler. */
void LinkPeer::take(const char *bytes, int n, PeerReply &reply)
{
    std::vector<std::string> lines;
    PeerHandler handler;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        received_.append(bytes, (size_t)n);
        pending_.append(bytes, (size_t)n);
        size_t end;
        // A CR LF split between reads still ends its line: "A\r" waits in pending_, and a
        // following "\nB" yields "A" and leaves "B".
        while ((end = pending_.find("\r\n")) != std::string::npos) {
            lines.push_back(pending_.substr(0, end));
            commands_.push_back(lines.back());
            pending_.erase(0, end + 2);
        }
        handler = handler_;
    }
    // Handlers run after the lock is released, because drop() takes the same mutex in
    // flush_partial. The line is logged already, so wait_commands can return before its reply is
    // sent.
    for (const std::string &line : lines)
        if (handler)
            handler(reply, line);
}

/* Bytes left without a line end when a connection ends count as a command. */
void LinkPeer::flush_partial()
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (!pending_.empty())
        commands_.push_back(pending_);
    pending_.clear();
}

/* The connection never blocks (see run_tcp): a reply goes out as the connection
 * takes it, for a few seconds at most. */
void LinkPeer::send_bytes(const std::string &bytes)
{
    if (connection_ != INVALID_SOCKET) {
        size_t sent = 0;
        // The unsigned tick difference stays right when the counter wraps. Bytes not taken within
        // 5 seconds are given up without a report.
        for (DWORD start = GetTickCount(); sent < bytes.size() && GetTickCount() - start < 5000;) {
            int n = send_without_waiting(bytes.substr(sent));
            if (n < 0)
                break;
            sent += (size_t)n;
            if (n == 0)
                Sleep(1);
        }
    } else if (serial_ != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(serial_, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    }
}

int LinkPeer::send_without_waiting(const std::string &bytes)
{
    if (connection_ == INVALID_SOCKET)
        return -1;
    int n = ::send(connection_, bytes.data(), (int)bytes.size(), 0);
    if (n >= 0)
        return n;
    // A full send buffer is not an error here: 0 tells the caller to try again, -1 to give up.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void LinkPeer::drop_connection()
{
    if (connection_ != INVALID_SOCKET) {
        closesocket(connection_);
        connection_ = INVALID_SOCKET;
        // Without this, half a line from the old connection would be joined to the first line of
        // the next.
        flush_partial();
    }
}

void LinkPeer::run_tcp()
{
    PeerReply reply(this);
    char buffer[4096];
    while (!stop_) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(listener_, &readable);
        if (connection_ != INVALID_SOCKET)
            FD_SET(connection_, &readable);
        // The 50 ms limit lets an idle thread notice stop_ soon.
        timeval wait = {0, 50000};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        if (FD_ISSET(listener_, &readable)) {
            SOCKET s = accept(listener_, nullptr, nullptr);
            if (s != INVALID_SOCKET) {
                /* Never a blocking call on the connection: Wine has been seen (about
                 * once in a thousand runs) to leave a blocking recv waiting for ever
                 * on a connection that select had just shown closed by the other
                 * end, and with it this thread and every test's join of it. */
                u_long non_blocking = 1;
                ioctlsocket(s, FIONBIO, &non_blocking);
                // The old connection must go before the new socket is stored, since
                // drop_connection closes whatever connection_ holds.
                drop_connection();
                connection_ = s;
                connections_++;
            }
            // The select result spoke of the old connection, so the new one waits for the next
            // round.
            continue;
        }
        if (connection_ != INVALID_SOCKET && FD_ISSET(connection_, &readable)) {
            int n = recv(connection_, buffer, sizeof buffer, 0);
            if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
                continue;
            if (n <= 0)
                drop_connection();
            else
                take(buffer, n, reply);
        }
    }
}

void LinkPeer::run_serial()
{
    PeerReply reply(this);
    char buffer[4096];
    while (!stop_) {
        DWORD errors = 0;
        COMSTAT stat;
        if (!ClearCommError(serial_, &errors, &stat) || stat.cbInQue == 0) {
            Sleep(5);
            continue;
        }
        // Asking for no more than is queued keeps ReadFile from waiting for further bytes. With
        // 5000 queued, 4096 are read now and the rest next time round.
        DWORD want = stat.cbInQue < sizeof buffer ? stat.cbInQue : sizeof buffer, got = 0;
        if (ReadFile(serial_, buffer, want, &got, nullptr) && got > 0)
            take(buffer, (int)got, reply);
    }
}
