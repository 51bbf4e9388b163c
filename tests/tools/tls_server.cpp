/* tls_server: the TLS client tests' server, on a loopback address, speaking the reply
 * framing of the TLS client (a 32-bit little-endian length, then that many bytes, over
 * any number of TLS records) with scripted faults.
 *
 *   tls_server ADDRESS PORT PORTFILE CERT.pem KEY.pem MODES
 *
 * It listens on ADDRESS:PORT (PORT 0: any free port), writes the port it got into
 * PORTFILE (complete when the file appears) and serves each connection on a thread of
 * its own. Request n of a connection (from 0) is answered in the mode MODES names at
 * position n of its comma-separated list; the last mode repeats. The reply's bytes are
 * the request's bytes ("echo"), so a test sees what arrived. Modes, each a list of the
 * records sent:
 *   normal    [length + reply]
 *   records   [length] [reply in three records]
 *   split     [2 bytes of the length] [its other 2 bytes] [reply]
 *   zero      [length 0]
 *   negative  [length -1 + reply]
 *   over      [length 65536] [65536 bytes, in records of 16384]
 *   big:N     [length N] [N pattern bytes "0123456789" repeated, in records of 4000]
 *   tail      [length + reply + "TAIL"]: 4 bytes beyond the announced length
 *   extra     [length + reply] ["EXTRA"]: a record after the reply
 *   silent    nothing; waits for the client to go
 *   close     closes the connection without a reply
 *   sni       [length + the server name the client sent, "-" for none]
 * A failed handshake (a client that does not trust the certificate) ends only that
 * connection. The server ends by itself 120 s after its last connection ended, or when
 * the test process ends it. Started and ended by tests/vnt/test_send_socket.cpp. */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

static SSL_CTX *server_ctx;
static std::vector<std::string> modes;
static volatile LONG active_connections;
static volatile LONG last_activity;

static void note(const char *fmt, const char *arg)
{
    fprintf(stderr, "tls_server: ");
    fprintf(stderr, fmt, arg);
    fputc('\n', stderr);
}

static bool send_record(SSL *ssl, const void *data, size_t n)
{
    return SSL_write(ssl, data, (int)n) == (int)n;
}

static std::vector<uint8_t> length_bytes(int32_t n)
{
    uint32_t u = (uint32_t)n;
    return {(uint8_t)u, (uint8_t)(u >> 8), (uint8_t)(u >> 16), (uint8_t)(u >> 24)};
}

static bool send_joined(SSL *ssl, std::vector<uint8_t> head, const void *tail, size_t n)
{
    head.insert(head.end(), (const uint8_t *)tail, (const uint8_t *)tail + n);
    return send_record(ssl, head.data(), head.size());
}

/* Sends `n` bytes of `data` in records of at most `piece` bytes. */
static bool send_pieces(SSL *ssl, const uint8_t *data, size_t n, size_t piece)
{
    for (size_t at = 0; at < n; at += piece)
        if (!send_record(ssl, data + at, n - at < piece ? n - at : piece))
            return false;
    return true;
}

/* Answers one request; false ends the connection. */
static bool answer(SSL *ssl, const std::string &mode, const std::vector<uint8_t> &req)
{
    const int32_t len = (int32_t)req.size();
    if (mode == "normal")
        return send_joined(ssl, length_bytes(len), req.data(), req.size());
    if (mode == "records") {
        std::vector<uint8_t> head = length_bytes(len);
        size_t third = (req.size() + 2) / 3;
        return send_record(ssl, head.data(), 4) && send_pieces(ssl, req.data(), req.size(), third ? third : 1);
    }
    if (mode == "split") {
        std::vector<uint8_t> head = length_bytes(len);
        return send_record(ssl, head.data(), 2) && send_record(ssl, head.data() + 2, 2) &&
               send_record(ssl, req.data(), req.size());
    }
    if (mode == "zero") {
        std::vector<uint8_t> head = length_bytes(0);
        return send_record(ssl, head.data(), 4);
    }
    if (mode == "negative")
        return send_joined(ssl, length_bytes(-1), req.data(), req.size());
    if (mode == "over" || mode.compare(0, 4, "big:") == 0) {
        const size_t n = mode == "over" ? 65536 : strtoul(mode.c_str() + 4, NULL, 10);
        std::vector<uint8_t> body(n);
        for (size_t i = 0; i < n; i++)
            body[i] = (uint8_t)('0' + i % 10);
        std::vector<uint8_t> head = length_bytes((int32_t)n);
        return send_record(ssl, head.data(), 4) && send_pieces(ssl, body.data(), n, mode == "over" ? 16384 : 4000);
    }
    if (mode == "tail") {
        std::vector<uint8_t> head = length_bytes(len);
        head.insert(head.end(), req.begin(), req.end());
        return send_joined(ssl, head, "TAIL", 4);
    }
    if (mode == "extra")
        return send_joined(ssl, length_bytes(len), req.data(), req.size()) && send_record(ssl, "EXTRA", 5);
    if (mode == "silent") {
        char sink[256];
        while (SSL_read(ssl, sink, sizeof sink) > 0) {
        }
        return false;
    }
    if (mode == "sni") {
        const char *name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        if (!name)
            name = "-";
        return send_joined(ssl, length_bytes((int32_t)strlen(name)), name, strlen(name));
    }
    if (mode != "close")
        note("unknown mode %s", mode.c_str());
    return false;
}

static DWORD WINAPI serve(void *arg)
{
    SOCKET s = (SOCKET)(uintptr_t)arg;
    SSL *ssl = SSL_new(server_ctx);
    if (ssl && SSL_set_fd(ssl, (int)s) == 1 && SSL_accept(ssl) == 1) {
        for (size_t n = 0;; n++) {
            std::vector<uint8_t> req(65536);
            int got = SSL_read(ssl, req.data(), (int)req.size());
            if (got <= 0)
                break;
            req.resize((size_t)got);
            if (!answer(ssl, modes[n < modes.size() ? n : modes.size() - 1], req))
                break;
        }
        SSL_shutdown(ssl);
    } else {
        note("handshake ended: %s", ERR_reason_error_string(ERR_peek_last_error()) ? ERR_reason_error_string(ERR_peek_last_error()) : "-");
    }
    SSL_free(ssl);
    closesocket(s);
    InterlockedExchange(&last_activity, (LONG)GetTickCount());
    InterlockedDecrement(&active_connections);
    OPENSSL_thread_stop();
    return 0;
}

static DWORD WINAPI idle_watch(void *)
{
    for (;;) {
        Sleep(1000);
        if (active_connections == 0 && GetTickCount() - (DWORD)last_activity > 120000)
            ExitProcess(0);
    }
}

int main(int argc, char **argv)
{
    if (argc != 7) {
        fprintf(stderr, "usage: tls_server ADDRESS PORT PORTFILE CERT.pem KEY.pem MODES\n");
        return 2;
    }
    for (char *m = strtok(argv[6], ","); m; m = strtok(NULL, ","))
        modes.push_back(m);
    if (modes.empty())
        modes.push_back("normal");

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    server_ctx = SSL_CTX_new(TLS_server_method());
    if (!server_ctx || SSL_CTX_use_certificate_chain_file(server_ctx, argv[4]) != 1 ||
        SSL_CTX_use_PrivateKey_file(server_ctx, argv[5], SSL_FILETYPE_PEM) != 1) {
        note("cannot load %s", argv[4]);
        return 1;
    }

    SOCKET ls = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)atoi(argv[2]));
    if (ls == INVALID_SOCKET || inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
        bind(ls, (sockaddr *)&addr, sizeof addr) != 0 || listen(ls, 8) != 0) {
        fprintf(stderr, "tls_server: cannot listen on %s:%s: %d\n", argv[1], argv[2], WSAGetLastError());
        return 1;
    }
    int alen = sizeof addr;
    if (getsockname(ls, (sockaddr *)&addr, &alen) != 0)
        return 1;

    /* The port file appears whole: written aside, then renamed. */
    std::string tmp = std::string(argv[3]) + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f || fprintf(f, "%u\n", ntohs(addr.sin_port)) < 0 || fclose(f) != 0 ||
        !MoveFileExA(tmp.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING)) {
        note("cannot write %s", argv[3]);
        return 1;
    }

    last_activity = (LONG)GetTickCount();
    HANDLE watch = CreateThread(NULL, 0, idle_watch, NULL, 0, NULL);
    if (watch)
        CloseHandle(watch);
    for (;;) {
        SOCKET s = accept(ls, NULL, NULL);
        if (s == INVALID_SOCKET)
            continue;
        InterlockedIncrement(&active_connections);
        HANDLE t = CreateThread(NULL, 0, serve, (void *)(uintptr_t)s, 0, NULL);
        if (t) {
            CloseHandle(t);
        } else {
            closesocket(s);
            InterlockedDecrement(&active_connections);
        }
    }
}
