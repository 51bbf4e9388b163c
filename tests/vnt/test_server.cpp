/* Tests of the request transport: server strings and their kinds, URL cracking, the
 * per-process connection cache, reply parsing, failures of the server side (a
 * close, an oversize reply, a server that never answers) and the chunked mailslot
 * exchange of the legacy platform.
 * The plant (another process) serves "\\.\pipe\vantorel" from a script and records
 * what it received; the legacy mailslots are served by a thread of the test. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VNT_NOTIFY.h"
#include "VNT_SERVER.h"
#include "VNT_SYSTEM.h"
#include "VNT_XML.h"
#include "plant_client.h"

using plant::PlantProcess;
typedef std::vector<uint8_t> Bytes;

namespace {

std::string computer()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof name;
    EXPECT_TRUE(GetComputerNameA(name, &n));
    return name;
}

Bytes bytes_of(const char *text) { return Bytes(text, text + strlen(text) + 1); }

struct Result {
    int rc;
    int error;
    std::string reply;
};

Result ask(const char *server, const char *request, uint32_t size = 256)
{
    std::vector<char> reply(size);
    uint32_t n = size;
    errno = 0;
    int rc = srv_request_text(server, request, reply.data(), &n);
    return {rc, errno, rc == -1 ? std::string() : std::string(reply.data(), n)};
}

std::vector<std::string> g_trace;
void keep_trace(const char *text) { g_trace.push_back(text); }

TEST(ServerString, KindsAndLocalForms)
{
    const std::string own = computer();
    const struct {
        std::string server;
        int local, kind, remote_url;
    } cases[] = {
        {"", 1, 1, 0},
        {".", 1, 1, 0},
        {"LOCALHOST", 1, 1, 0},
        {"127.0.0.1", 1, 1, 0},
        {own, 1, 1, 0},
        {"SCADA2", 0, 1, 0},
        {"http://localhost/x", 1, 1, 0},
        {"http://scada2/x", 0, 4, 1},
        {"HTTPS://scada2:8443/", 0, 4, 1},
        {"file:///C:/data/config", 0, 3, 1},
        {"ftp://scada2/x", 0, 2, 1},
        {"PROVIDER=SQLOLEDB;Data Source=x", 0, 1, 0},
        {"C:\\data", 0, 2, 1}, /* the URL parser reads "C" as a scheme */
        {"\\\\scada2\\share", 0, 1, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(srv_is_local(c.server.c_str()), c.local) << c.server;
        EXPECT_EQ(srv_kind(c.server.c_str()), c.kind) << c.server;
        EXPECT_EQ(srv_is_remote_url(c.server.c_str()), c.remote_url) << c.server;
    }
    EXPECT_EQ(srv_is_local(NULL), 1);

    const struct {
        std::string path;
        int local;
    } paths[] = {
        {"C:\\data\\x", 1},
        {"\\\\.\\share\\x", 1},
        {"\\\\" + own + "\\share", 1},
        {"\\\\SCADA2\\share", 0},
        {"\\\\SCADA2", 1}, /* no '\' after the server part */
        {"\\\\" + std::string(260, 'a') + "\\x", 0},
    };
    for (const auto &p : paths)
        EXPECT_EQ(srv_unc_is_local(p.path.c_str()), p.local) << p.path;
}

/* What every trace shows of a server string: no user name or password, with a
 * scheme or without, whatever the transport. */
TEST(ServerString, TracedWithoutUserInformation)
{
    const struct {
        const char *server, *shown;
    } cases[] = {
        {"SCADA2", "SCADA2"},
        {"https://scada2:8443/x", "https://scada2:8443/x"},
        {"https://operator:s3cret@scada2:8443/x", "https://scada2:8443/x"},
        {"https://operator:s3@cret@scada2/", "https://scada2/"}, /* a password may hold one at sign */
        {"operator:s3cret@scada2", "scada2"},
        {NULL, ""},
    };
    for (const auto &c : cases) {
        char out[64];
        memset(out, 'x', sizeof out);
        srv_trace_name(c.server, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << (c.server ? c.server : "(null)");
    }
    char small[8];
    srv_trace_name("https://operator:s3cret@scada2/", small, sizeof small);
    EXPECT_STREQ(small, "https:/");
}

struct Cracked {
    char scheme[32], host[256], user[128], password[128], path[512];
    URL_COMPONENTSA parts;
    Cracked()
    {
        memset(this, 0, sizeof *this);
        parts.dwStructSize = sizeof parts;
        parts.lpszScheme = scheme;
        parts.dwSchemeLength = sizeof scheme;
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUserName = user;
        parts.dwUserNameLength = sizeof user;
        parts.lpszPassword = password;
        parts.dwPasswordLength = sizeof password;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
    }
};

TEST(UrlCrack, PartsGoToTheCallersBuffers)
{
    const struct {
        const char *url;
        const char *scheme, *host, *user, *password;
        int port;
    } cases[] = {
        {"https://scada2:8443/q", "https", "scada2", "", "", 8443},
        {"https://op:secret@scada2/q", "https", "scada2", "op", "secret", 443},
        {"https://op:p@ss@scada2:9/q", "https", "scada2", "op", "p@ss", 9}, /* one '@' in the password */
        {"vqs://scada2/q", "vqs", "scada2", "", "", 0},
    };
    for (const auto &c : cases) {
        Cracked k;
        ASSERT_EQ(url_crack(c.url, 0, 0, &k.parts), 1) << c.url;
        EXPECT_STREQ(k.scheme, c.scheme) << c.url;
        EXPECT_STREQ(k.host, c.host) << c.url;
        EXPECT_STREQ(k.user, c.user) << c.url;
        EXPECT_STREQ(k.password, c.password) << c.url;
        EXPECT_EQ(k.parts.nPort, c.port) << c.url;
        EXPECT_EQ(k.parts.lpszHostName, k.host) << c.url;
    }
    /* A part asked for without a buffer would point into the cracker's copy. */
    Cracked k;
    k.parts.lpszHostName = NULL;
    EXPECT_EQ(url_crack("https://scada2/q", 0, 0, &k.parts), 0);
    EXPECT_EQ(url_crack(NULL, 0, 0, &k.parts), 0);
    std::string long_url = "https://h/" + std::string(1274, 'a'); /* 1284 characters */
    Cracked l;
    EXPECT_EQ(url_crack(long_url.c_str(), 0, 0, &l.parts), 0);
}

TEST(Transport, EveryLocalFormSharesOneConnection)
{
    PlantProcess plant;
    plant.pipe_serve();
    plant.pipe_reply("QP", 0, "0");
    const std::string own = computer();
    for (const char *server : {(const char *)NULL, "", ".", "LOCALHOST", "127.0.0.1", own.c_str()}) {
        Result r = ask(server, "QP");
        EXPECT_EQ(r.rc, 0) << (server ? server : "(null)") << " errno " << r.error;
    }
    EXPECT_EQ(plant.pipe_connections(), 1);
    std::vector<Bytes> got = plant.pipe_requests();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], bytes_of("QP")); /* the text and its NUL, nothing else */
}

TEST(Transport, ReplyParsing)
{
    PlantProcess plant;
    plant.pipe_serve();
    const struct {
        const char *request, *reply;
        int rc, error;
    } cases[] = {
        {"A1", "0", 0, 0},
        {"A2", "12,xyz", 12, 0},
        {"A3", "-1,1465,bad value", -1, 1465},
        {"A4", "-1,5,access", -1, 5},
        {"A5", "", -1, SRV_NO_RESULT},
    };
    for (const auto &c : cases)
        if (c.reply[0])
            plant.pipe_reply(c.request, 0, c.reply);
    for (const auto &c : cases) {
        Result r = ask(".", c.request);
        EXPECT_EQ(r.rc, c.rc) << c.request;
        if (c.rc == -1) {
            EXPECT_EQ(r.error, c.error) << c.request;
        }
    }
    ask(".", "A3");
    EXPECT_STREQ(xml_ErrorText(), " - bad value");
    EXPECT_EQ(xml_GetError(), 1465);

    /* A reply that fills the buffer exactly has no NUL after it. */
    plant.pipe_reply("A6", 0, "12,xyz");
    Result full = ask(".", "A6", 6);
    EXPECT_EQ(full.rc, 12);
    EXPECT_EQ(full.reply, "12,xyz");

    /* Only the received bytes are parsed: what the buffer held before stays unread. */
    plant.pipe_reply("A7", 0, "-1");
    char buffer[32] = "-1,1465,stale text";
    uint32_t n = sizeof buffer;
    errno = 0;
    EXPECT_EQ(srv_request_text(".", "A7", buffer, &n), -1);
    EXPECT_EQ(n, 2u);
    EXPECT_NE(errno, 1465);
    EXPECT_NE(errno, 0);
}

TEST(Transport, ServerCloseFailsOneRequestAndTheNextReopens)
{
    PlantProcess plant;
    plant.pipe_serve();
    g_trace.clear();
    srv_set_trace(keep_trace);
    plant.pipe_action("QP", 1, "close");
    plant.pipe_reply("QP", 0, "3");
    Result first = ask(".", "QP");
    EXPECT_EQ(first.rc, -1);
    EXPECT_NE(first.error, 0);
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(g_trace[0], "<<. Error " + std::to_string(first.error) + " to QP\r\n");
    EXPECT_EQ(ask(".", "QP").rc, 3);
    EXPECT_EQ(plant.pipe_connections(), 2);

    /* A reply longer than the buffer fails the request and closes the connection too. */
    plant.pipe_action("BIG", 1, "oversize 100");
    Result big = ask(".", "BIG", 16);
    EXPECT_EQ(big.rc, -1);
    EXPECT_EQ(big.error, ERROR_MORE_DATA);
    EXPECT_EQ(ask(".", "QP").rc, 3);
    EXPECT_EQ(plant.pipe_connections(), 3);

    /* An empty reply is traced as no result. */
    g_trace.clear();
    EXPECT_EQ(ask(".", "NO").rc, -1);
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_EQ(g_trace[0], "<<. No Result to NO\r\n");
    srv_set_trace(NULL);
}

TEST(Transport, ServerThatNeverAnswersHoldsUpOnlyItsOwnRequests)
{
    PlantProcess plant;
    plant.pipe_serve();
    plant.pipe_action("SL", 0, "silent");
    plant.pipe_reply("QP", 0, "3");
    std::atomic<int> first(1), second(1);
    std::thread waiting([&] { first = ask(".", "SL").rc; });
    for (int i = 0; i < 1000 && plant.pipe_requests().empty(); i++)
        Sleep(10);
    ASSERT_EQ(plant.pipe_requests().size(), 1u);
    /* A second request to the same server waits for the connection's lock. */
    std::thread queued([&] { second = ask(".", "QP").rc; });
    Sleep(300);
    /* A request to another server goes through meanwhile. */
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
    std::atomic<int> other(1);
    std::thread elsewhere([&] {
        other = ask("nosuchserver", "QP").rc;
        SetEvent(done);
    });
    DWORD waited = WaitForSingleObject(done, 60000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "a request to another server waited for the silent one";
    /* The server drops the silent connection: its request fails, and the queued one
     * finds the connection closed and opens it again. */
    plant.pipe_drop();
    waiting.join();
    queued.join();
    elsewhere.join();
    CloseHandle(done);
    EXPECT_EQ(other, -1);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, 3);
    EXPECT_EQ(plant.pipe_connections(), 2);
}

int g_tls_connects;
int fake_tls_connect(ServerConnection *c)
{
    g_tls_connects++;
    c->state = SRV_STATE_TLS;
    return 1;
}
int fake_tls_request(ServerConnection *, const char *request, int, char *reply, uint32_t *n)
{
    *n = (uint32_t)snprintf(reply, *n, "5,%s", request);
    return 1;
}

TEST(Transport, UrlServersGoThroughTheTlsClientOnly)
{
    srv_set_tls_client(fake_tls_connect, fake_tls_request);
    Result r = ask("https://scada2/q", "QP");
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.reply, "5,QP");
    EXPECT_EQ(ask("https://scada2/q", "QE").rc, 5);
    EXPECT_EQ(g_tls_connects, 1); /* the connection stays open between requests */
    /* A file URL names directories, not a server to talk to. */
    EXPECT_EQ(ask("file:///C:/data/config", "QP").rc, -1);
    EXPECT_EQ(g_tls_connects, 1);
    srv_set_tls_client(NULL, NULL);
}

// ---- the legacy platform ----

/* The server's side of the legacy exchange on a thread: takes one request from
 * "vqplantr" and answers it in the client's reply mailslot, acknowledged through
 * "vqplanta". first_message: when not empty, sent instead of the framed reply. */
class LegacyServer {
public:
    explicit LegacyServer(const Bytes &reply, const Bytes &first_message = Bytes())
        : reply_(reply), first_(first_message)
    {
        requests_ = CreateMailslotA(mailslot_path(SRV_REQUEST_SLOT), 65536, 30000, NULL);
        acks_ = CreateMailslotA(mailslot_path(SRV_ACK_SLOT), 16, 30000, NULL);
        EXPECT_NE(requests_, INVALID_HANDLE_VALUE);
        EXPECT_NE(acks_, INVALID_HANDLE_VALUE);
        thread_ = std::thread([this] { serve(); });
    }
    ~LegacyServer()
    {
        join();
        CloseHandle(requests_);
        CloseHandle(acks_);
    }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    Bytes request;
    int sent_ok = 0;
    DWORD acks_left = 0;

private:
    void serve()
    {
        char message[65536];
        DWORD n = 0;
        if (!ReadFile(requests_, message, sizeof message, &n, NULL) || n < 8)
            return;
        request.assign(message, message + n);
        uint32_t pid, tid;
        memcpy(&pid, message + n - 8, 4);
        memcpy(&tid, message + n - 4, 4);
        char name[32];
        snprintf(name, sizeof name, "%X\\%X", pid, tid);
        HANDLE slot = mailslot_open_write(name);
        if (slot == INVALID_HANDLE_VALUE || slot == NULL)
            return;
        if (!first_.empty()) {
            DWORD w = 0;
            WriteFile(slot, first_.data(), (DWORD)first_.size(), &w, NULL);
            CloseHandle(slot);
            return;
        }
        uint32_t sent = 0;
        sent_ok = srv_mailslot_send(slot, acks_, (const char *)reply_.data(), (uint32_t)reply_.size(), &sent);
        GetMailslotInfo(acks_, NULL, NULL, &acks_left, NULL);
    }
    Bytes reply_, first_;
    HANDLE requests_, acks_;
    std::thread thread_;
};

TEST(LegacyTransport, LongReplyInThreeAcknowledgedMessages)
{
    sys_seam_platform_id(SYS_PLATFORM_LEGACY);
    Bytes reply(10000);
    for (size_t i = 0; i < reply.size(); i++)
        reply[i] = (uint8_t)('0' + i % 10);
    reply[0] = '7';
    reply[1] = ',';
    LegacyServer server(reply);
    std::vector<char> got(12000);
    uint32_t n = (uint32_t)got.size();
    int rc = srv_request_text("localhost", "TL,*,3", got.data(), &n);
    server.join();
    EXPECT_EQ(rc, 7);
    ASSERT_EQ(n, 10000u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + n), reply);
    /* The sender waits for one acknowledgement after each of its three messages
     * (4089 + 4093 + 1818 bytes of data, within 30 s each) and none is left over. */
    EXPECT_EQ(server.sent_ok, 1);
    EXPECT_EQ(server.acks_left, 0u);
    /* The request: the text and its NUL, then the process id and the thread id. */
    Bytes text = bytes_of("TL,*,3");
    ASSERT_EQ(server.request.size(), text.size() + 8);
    EXPECT_EQ(Bytes(server.request.begin(), server.request.begin() + text.size()), text);
    uint32_t pid;
    memcpy(&pid, server.request.data() + text.size(), 4);
    EXPECT_EQ(pid, sys_process_id());
}

TEST(LegacyTransport, RefusedReplies)
{
    sys_seam_platform_id(SYS_PLATFORM_LEGACY);
    const struct {
        const char *what;
        Bytes first;
        uint32_t size;
        int error;
    } cases[] = {
        {"a first message too short for the total", Bytes{'0', ','}, 64, ERROR_INVALID_DATA},
        {"a total above the buffer", Bytes{100, 0, 0, 0, '0'}, 64, ERROR_MORE_DATA},
    };
    for (const auto &c : cases) {
        LegacyServer server(Bytes(), c.first);
        std::vector<char> got(c.size);
        uint32_t n = c.size;
        EXPECT_EQ(srv_request_text(".", "QP", got.data(), &n), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
        server.join();
        srv_close_all();
    }
}

} // namespace
