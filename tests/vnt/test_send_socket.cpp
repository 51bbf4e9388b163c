/* TLS client against tls_server (tests/tools/tls_server.cpp), a separate Windows
 * process on a loopback address with scripted reply framings.
 *
 * The certificates are made for each run by tests/tools/make_tls_certs.sh into
 * bin\tls_certs; the ctest fixture puts their CA into the prefix's machine root store
 * before the cases run (tls_trust), so a chain is trusted only through the Windows
 * store. good: localhost, 127.0.0.1 and BASE.1..8 from that CA; other: the same CA
 * for another name; rogue: the good names from a CA nobody trusts; expired: the good
 * names from the trusted CA, out of date. BASE ("127.X.Y",
 * in tls_certs\base.txt) is picked for the run, so that the servers that need a fixed
 * port never meet those of another run on the machine; nothing listens on BASE.8. */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <openssl/crypto.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "VNT_SEND_SOCKET.h"
#include "test_support.h"

namespace {

/* "BASE.n" for this run. */
std::string run_address(int n)
{
    std::vector<uint8_t> text = read_file(test_bin_path("tls_certs\\base.txt"));
    std::string base(text.begin(), text.end());
    while (!base.empty() && (base.back() == '\n' || base.back() == '\r'))
        base.pop_back();
    EXPECT_FALSE(base.empty()) << "no tls_certs\\base.txt";
    return base + "." + std::to_string(n);
}

/* One tls_server process; ended (by its own handle) with the object. */
class TlsServer {
public:
    TlsServer() = default;
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;
    ~TlsServer() { stop(); }

    /* Starts the server with certificate `cert` (good, other, rogue) answering in
     * `modes`; fails the running case when it does not come up. */
    void start(const char *cert, const char *modes, const std::string &address = "127.0.0.1",
               unsigned fixed_port = 0)
    {
        dir_ = scratch_dir("tls");
        const std::string port_file = dir_ + "\\port";
        const std::string certs = test_bin_path("tls_certs");
        std::string line = "\"" + test_bin_path("tls_server.exe") + "\" " + address + " " +
                           std::to_string(fixed_port) + " \"" + port_file + "\" \"" + certs + "\\" + cert +
                           ".pem\" \"" + certs + "\\" + cert + ".key\" " + modes;
        STARTUPINFOA si = {};
        si.cb = sizeof si;
        ASSERT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &process_))
            << GetLastError();
        for (int i = 0; i < 1000 && port == 0; i++) {
            std::vector<uint8_t> text = read_file(port_file);
            if (!text.empty())
                port = (unsigned)atoi(std::string(text.begin(), text.end()).c_str());
            else if (WaitForSingleObject(process_.hProcess, 20) == WAIT_OBJECT_0)
                break;
        }
        ASSERT_NE(port, 0u) << "tls_server did not come up";
    }

    void stop()
    {
        if (process_.hProcess) {
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 30000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            process_ = PROCESS_INFORMATION{};
        }
        if (!dir_.empty())
            remove_tree(dir_);
        dir_.clear();
        port = 0;
    }

    std::string url(const std::string &host = "localhost", const char *scheme = "https") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(port) + "/";
    }

    unsigned port = 0;

private:
    PROCESS_INFORMATION process_ = {};
    std::string dir_;
};

/* A connection record as the transport table holds one, outside the table. */
struct Connection {
    ServerConnection c;
    explicit Connection(const std::string &url, int timeout = 0)
    {
        memset(&c, 0, sizeof c);
        snprintf(c.name, sizeof c.name, "%s", url.c_str());
        c.handle = INVALID_HANDLE_VALUE;
        c.timeout = timeout;
    }
    ~Connection() { tls_close(&c); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

const unsigned char GUARD = 0xEE;

/* A reply buffer of `size` bytes followed by guard bytes, all GUARD at first. */
struct ReplyBuffer {
    explicit ReplyBuffer(uint32_t size) : bytes(size + 64, (char)GUARD), size(size) {}
    std::vector<char> bytes;
    uint32_t size;
    /* Nothing was written from `from` to the end of the guard. */
    bool untouched_from(uint32_t from) const
    {
        for (size_t i = from; i < bytes.size(); i++)
            if ((unsigned char)bytes[i] != GUARD)
                return false;
        return true;
    }
};

using Entry = int (*)(ServerConnection *, const char *, int, char *, uint32_t *);

/* One request; the reply text, or "<failed N>" with the last error. */
std::string ask(ServerConnection *c, const std::string &request, ReplyBuffer &buffer, Entry entry = tls_request)
{
    uint32_t n = buffer.size;
    if (!entry(c, request.data(), (int)request.size(), buffer.bytes.data(), &n))
        return "<failed " + std::to_string(GetLastError()) + ">";
    EXPECT_LE(n, buffer.size);
    return std::string(buffer.bytes.data(), n);
}

std::string ask(ServerConnection *c, const std::string &request)
{
    ReplyBuffer buffer(4096);
    return ask(c, request, buffer);
}

void expect_closed(const ServerConnection &c)
{
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.handle, INVALID_HANDLE_VALUE);
}

/* ---- connecting: only a trusted chain that names the host ---- */

TEST(TlsConnect, OnlyATrustedChainNamingTheHostConnects)
{
    struct Case {
        const char *cert;
        const char *host;
        DWORD error; /* 0: connects */
    } cases[] = {
        {"good", "localhost", 0},
        {"good", "127.0.0.1", 0}, /* a numeric host is matched as an IP address */
        {"good", ".", 0},         /* this machine: "localhost" */
        {"other", "localhost", (DWORD)CERT_E_CN_NO_MATCH},
        {"other", "127.0.0.1", (DWORD)CERT_E_CN_NO_MATCH},
        {"rogue", "localhost", (DWORD)CERT_E_UNTRUSTEDROOT},
        {"rogue", "127.0.0.1", (DWORD)CERT_E_UNTRUSTEDROOT},
        {"expired", "localhost", (DWORD)CERT_E_EXPIRED},
        {"expired", "127.0.0.1", (DWORD)CERT_E_EXPIRED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.cert) + " " + k.host);
        TlsServer server;
        server.start(k.cert, "normal");
        Connection conn(server.url(k.host));
        int connected = tls_connect(&conn.c);
        DWORD error = GetLastError();
        if (k.error == 0) {
            ASSERT_EQ(connected, 1) << error;
            EXPECT_EQ(conn.c.state, 2);
            EXPECT_EQ(ask(&conn.c, "PING"), "PING");
        } else {
            EXPECT_EQ(connected, 0);
            EXPECT_EQ(error, k.error);
            expect_closed(conn.c);
        }
    }
}

TEST(TlsConnect, SendsANameAsSniAndAnAddressNot)
{
    TlsServer server;
    server.start("good", "sni");
    const struct {
        const char *host, *sni;
    } cases[] = {{"localhost", "localhost"}, {"127.0.0.1", "-"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.host);
        Connection conn(server.url(k.host));
        ASSERT_EQ(tls_connect(&conn.c), 1) << GetLastError();
        EXPECT_EQ(ask(&conn.c, "?"), k.sni);
    }
}

TEST(TlsConnect, PrintsTheServerCertificate)
{
    TlsServer server;
    server.start("good", "normal");
    Connection conn(server.url());
    testing::internal::CaptureStdout();
    int connected = tls_connect(&conn.c);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(connected, 1);
    EXPECT_EQ(printed, "Server certificate:\n"
                       "\t subject: /CN=localhost\n"
                       "\t issuer: /O=Cryvantis tests/CN=Cryvantis Test CA\n");
}

std::vector<std::string> traced;
void keep_trace(const char *text) { traced.push_back(text); }

/* Every trace of a server string leaves the user information out: the connect's, and
 * the request transport's "No Result" and "Error" lines. The server is on an address
 * that is not this machine's own name for itself, so the URL keeps its own connection. */
TEST(TlsConnect, TracesTheUrlWithoutCredentials)
{
    const std::string address = run_address(5);
    const struct {
        std::string user_info, shown_path;
    } cases[] = {
        {"", "/"},
        {"operator:s3cret@", "/x"},
        {"operator:s3@cret@", "/"}, /* a password may hold one at sign */
    };
    srv_set_trace(keep_trace);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.user_info);
        /* The first request's reply is empty, the second finds the connection closed. */
        TlsServer server;
        server.start("good", "zero,close", address);
        const std::string host_port = address + ":" + std::to_string(server.port);
        const std::string url = "https://" + k.user_info + host_port + k.shown_path;
        const std::string shown = "https://" + host_port + k.shown_path;
        traced.clear();
        char reply[64];
        uint32_t n = sizeof reply;
        EXPECT_EQ(srv_request_text(url.c_str(), "NR", reply, &n), -1);
        EXPECT_EQ(errno, SRV_NO_RESULT);
        n = sizeof reply;
        EXPECT_EQ(srv_request_text(url.c_str(), "ER", reply, &n), -1);
        EXPECT_EQ(errno, WSAECONNRESET);
        const std::vector<std::string> expected = {
            ">>" + shown + " Opening socket connection\r\n",
            "<<" + shown + " No Result to NR\r\n",
            "<<" + shown + " Error " + std::to_string(WSAECONNRESET) + " to ER\r\n",
        };
        EXPECT_EQ(traced, expected);
        for (const std::string &line : traced) {
            EXPECT_EQ(line.find("cret"), std::string::npos) << line;
            EXPECT_EQ(line.find("operator"), std::string::npos) << line;
        }
    }
    srv_set_trace(nullptr);
}

TEST(TlsConnect, PortFromTheUrlTheSchemeTheRegisteredServiceOrElse11234)
{
    /* Each on an address of its own: the ports are fixed. */
    const struct {
        int address;
        unsigned port;
        const char *scheme, *port_text;
    } cases[] = {
        {1, 11234, "cryvq", ""},    /* unknown scheme, no port */
        {2, 443, "https", ""},      /* the scheme's usual port */
        {3, 873, "rsync", ""},      /* the TCP service of that name */
        {4, 11234, "https", ":11234"},
    };
    for (const auto &k : cases) {
        const std::string address = run_address(k.address);
        const std::string url = std::string(k.scheme) + "://" + address + k.port_text + "/";
        SCOPED_TRACE(url);
        TlsServer server;
        server.start("good", "normal", address, k.port);
        Connection conn(url);
        ASSERT_EQ(tls_connect(&conn.c), 1) << GetLastError();
        EXPECT_EQ(ask(&conn.c, "PORT"), "PORT");
    }
}

TEST(TlsConnect, FailuresLeaveTheConnectionClosed)
{
    const struct {
        std::string url;
        DWORD error; /* 0: any non-zero error */
    } cases[] = {
        {"https://" + run_address(8) + ":1/", (DWORD)WSAECONNREFUSED}, /* nothing listens */
        {"https://no-such-host.invalid:443/", 0},
        {"", 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.url);
        Connection conn(k.url);
        EXPECT_EQ(tls_connect(&conn.c), 0);
        DWORD error = GetLastError();
        if (k.error)
            EXPECT_EQ(error, k.error);
        else
            EXPECT_NE(error, 0u);
        expect_closed(conn.c);
    }
}

/* ---- the reply framing ---- */

/* The pattern tls_server's big:N sends. */
std::string pattern(size_t n)
{
    std::string p(n, '0');
    for (size_t i = 0; i < n; i++)
        p[i] = (char)('0' + i % 10);
    return p;
}

TEST(TlsFraming, EveryModeOfTheServer)
{
    const std::string request = "RV,CALC1,1,2";
    const struct {
        const char *mode;
        uint32_t buffer;
        std::string reply; /* "<failed N>" for a failure */
    } cases[] = {
        {"normal", 4096, request},
        {"records", 4096, request},  /* the data over three records */
        {"split", 4096, request},    /* the length as 2 + 2 bytes */
        {"zero", 4096, ""},          /* complete after the length */
        {"big:8192", 8192, pattern(8192)},   /* fills the buffer exactly */
        {"big:10000", 10000, pattern(10000)}, /* more than one read's worth */
        {"tail", 4096, request},     /* bytes past the announced length are not taken */
        {"negative", 4096, "<failed " + std::to_string(ERROR_INVALID_DATA) + ">"},
        {"over", 4096, "<failed " + std::to_string(WSAEMSGSIZE) + ">"},
        {"big:4097", 4096, "<failed " + std::to_string(WSAEMSGSIZE) + ">"},
        {"close", 4096, "<failed " + std::to_string(WSAECONNRESET) + ">"},
    };
    const struct {
        const char *name;
        Entry entry;
    } entries[] = {{"tls_request", tls_request}, {"tls_transact", tls_transact}};
    for (const auto &e : entries) {
        for (const auto &k : cases) {
            SCOPED_TRACE(std::string(e.name) + " " + k.mode);
            TlsServer server;
            server.start("good", k.mode);
            /* A framing read wrongly waits no longer than this. */
            Connection conn(server.url(), 5000);
            ASSERT_EQ(tls_connect(&conn.c), 1) << GetLastError();
            ReplyBuffer buffer(k.buffer);
            std::string got = ask(&conn.c, request, buffer, e.entry);
            EXPECT_EQ(got.size(), k.reply.size());
            EXPECT_TRUE(got == k.reply) << got.substr(0, 64);
            /* Nothing beyond the reply, and nothing beyond the buffer, was written. */
            EXPECT_TRUE(buffer.untouched_from(got[0] == '<' ? 0 : (uint32_t)got.size()));
            if (got[0] == '<')
                expect_closed(conn.c);
            else
                EXPECT_EQ(conn.c.state, 2);
        }
    }
}

TEST(TlsFraming, AnExtraRecordAfterAReplyIsNeverTakenForTheNextReply)
{
    TlsServer server;
    server.start("good", "extra");
    Connection conn(server.url());
    ASSERT_EQ(tls_connect(&conn.c), 1);
    EXPECT_EQ(ask(&conn.c, "ONE"), "ONE");
    /* The stream now holds "EXTRA" before the next reply: its first four bytes read as
     * a length far beyond the buffer, and the request fails instead of returning them. */
    ReplyBuffer buffer(4096);
    EXPECT_EQ(ask(&conn.c, "TWO", buffer), "<failed " + std::to_string(WSAEMSGSIZE) + ">");
    EXPECT_TRUE(buffer.untouched_from(0));
    expect_closed(conn.c);
}

TEST(TlsFraming, ManyRequestsOnOneConnection)
{
    TlsServer server;
    server.start("good", "normal,split,records,zero,normal");
    Connection conn(server.url(), 5000);
    ASSERT_EQ(tls_connect(&conn.c), 1);
    EXPECT_EQ(ask(&conn.c, "A1"), "A1");
    EXPECT_EQ(ask(&conn.c, "B22"), "B22");
    EXPECT_EQ(ask(&conn.c, "C333"), "C333");
    EXPECT_EQ(ask(&conn.c, "D"), "");
    EXPECT_EQ(ask(&conn.c, "E55555"), "E55555");
}

TEST(TlsRequest, RefusesUnusableArgumentsAndClosedConnections)
{
    TlsServer server;
    server.start("good", "normal");
    Connection conn(server.url());
    ASSERT_EQ(tls_connect(&conn.c), 1);
    char reply[16];
    uint32_t n = sizeof reply;
    EXPECT_EQ(tls_request(&conn.c, "X", 0, reply, &n), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    EXPECT_EQ(tls_request(&conn.c, NULL, 1, reply, &n), 0);
    EXPECT_EQ(tls_request(&conn.c, "X", 1, reply, NULL), 0);
    /* A refused call leaves the connection as it was. */
    EXPECT_EQ(ask(&conn.c, "STILL"), "STILL");
    tls_close(&conn.c);
    expect_closed(conn.c);
    EXPECT_EQ(ask(&conn.c, "GONE"), "<failed " + std::to_string(WSAENOTCONN) + ">");
}

/* ---- the time-out ---- */

TEST(TlsTimeout, ASilentServerTimesOutAndTheConnectionCloses)
{
    TlsServer server;
    server.start("good", "silent");
    Connection conn(server.url(), 500);
    ASSERT_EQ(tls_connect(&conn.c), 1);
    ReplyBuffer buffer(64);
    EXPECT_EQ(ask(&conn.c, "HELLO?", buffer), "<failed 10060>");
    expect_closed(conn.c);
    /* The worker is gone: nothing writes into the buffer after the return. */
    Sleep(200);
    EXPECT_TRUE(buffer.untouched_from(0));
    /* The caller connects again. */
    ASSERT_EQ(tls_connect(&conn.c), 1);
    EXPECT_EQ(conn.c.state, 2);
}

TEST(TlsTimeout, NoTimeoutMeansFifteenSeconds)
{
    TlsServer server;
    server.start("good", "silent");
    Connection conn(server.url(), 0);
    ASSERT_EQ(tls_connect(&conn.c), 1);
    DWORD started = GetTickCount();
    EXPECT_EQ(ask(&conn.c, "WAIT"), "<failed 10060>");
    DWORD waited = GetTickCount() - started;
    EXPECT_GE(waited, 14000u);
    expect_closed(conn.c);
}

/* ---- nothing left behind ---- */

/* OpenSSL's allocations through counting hooks: what is outstanding. Freed blocks
 * are overwritten first, so that a use after the free goes wrong at once. */
std::atomic<long> outstanding{0};
const size_t HEADER = 16; /* keeps the block's size; keeps the alignment */
void *counted_malloc(size_t n, const char *, int)
{
    unsigned char *p = (unsigned char *)malloc(n + HEADER);
    if (!p)
        return NULL;
    memcpy(p, &n, sizeof n);
    outstanding++;
    return p + HEADER;
}
void counted_free(void *block, const char *, int)
{
    if (!block)
        return;
    unsigned char *p = (unsigned char *)block - HEADER;
    size_t n;
    memcpy(&n, p, sizeof n);
    memset(p, 0xDD, n + HEADER);
    outstanding--;
    free(p);
}
void *counted_realloc(void *old, size_t n, const char *, int)
{
    if (!old)
        return counted_malloc(n, NULL, 0);
    if (n == 0) {
        counted_free(old, NULL, 0);
        return NULL;
    }
    size_t had;
    memcpy(&had, (unsigned char *)old - HEADER, sizeof had);
    void *fresh = counted_malloc(n, NULL, 0);
    if (fresh) {
        memcpy(fresh, old, had < n ? had : n);
        counted_free(old, NULL, 0);
    }
    return fresh;
}

TEST(TlsLeaks, ConnectionsRequestsAndTimeoutsLeaveNothingBehindAndUseNothingFreed)
{
    /* Before OpenSSL allocates anything in this process. */
    ASSERT_EQ(CRYPTO_set_mem_functions(counted_malloc, counted_realloc, counted_free), 1);
    TlsServer normal, silent;
    normal.start("good", "normal");
    silent.start("good", "silent");
    const std::string refused_url = "https://" + run_address(8) + ":1/";
    auto cycle = [&]() {
        Connection a(normal.url(), 5000);
        ASSERT_EQ(tls_connect(&a.c), 1);
        EXPECT_EQ(ask(&a.c, "REQ"), "REQ");
        tls_close(&a.c);
        Connection b(silent.url(), 200);
        ASSERT_EQ(tls_connect(&b.c), 1);
        EXPECT_EQ(ask(&b.c, "REQ"), "<failed 10060>");
        Connection refused(refused_url); /* the connect's failure path */
        EXPECT_EQ(tls_connect(&refused.c), 0);
    };
    /* The first rounds settle what OpenSSL keeps for the process (strings, providers). */
    cycle();
    cycle();
    const long allocations = outstanding;
    const DWORD handles_before = [] {
        DWORD n = 0;
        GetProcessHandleCount(GetCurrentProcess(), &n);
        return n;
    }();
    for (int i = 0; i < 4; i++)
        cycle();
    DWORD handles_after = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles_after);
    EXPECT_EQ(outstanding, allocations);
    EXPECT_EQ(handles_after, handles_before);
}

} // namespace
