/* The instrument link over TCP against an in-process peer on an address of each
 * test's own: query and reply framing,
 * replies in pieces, bytes after the line end, stale input, silence, a dropped
 * connection, the close sequence, the bounded connect and send. Each peer listens
 * on a loopback address that nobody else uses at the time. */
#include "link.h"

#include "link_peer.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

ConnectionSettings tcp_settings(const char *address, int16_t model = MODEL_350)
{
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = model;
    s.communication = COMM_ETHERNET;
    strncpy(s.ethernet_address, address, sizeof s.ethernet_address - 1);
    return s;
}

class LinkTcpTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        link_close();
        peer.stop();
    }
    /* Starts the peer and opens the link to it. */
    void connect()
    {
        ASSERT_TRUE(peer.listen_tcp_somewhere());
        ConnectionSettings s = tcp_settings(peer.address().c_str());
        ASSERT_EQ(0, link_open(&s)) << errno;
        ASSERT_EQ(LINK_TCP, link_transport());
    }
    LinkPeer peer;
};

TEST_F(LinkTcpTest, QueryAndReplyRoundTrip)
{
    connect();
    peer.on_command([](PeerReply &r, const std::string &c) {
        if (c == "KRDG? A")
            r.send("+077.350\r\n");
    });
    EXPECT_EQ("+077.350\r\n", link_query("KRDG? A\r\n"));
    EXPECT_EQ(0, link_write("MODE 2\r\n", 8));
    ASSERT_TRUE(peer.wait_commands(2));
    EXPECT_EQ((std::vector<std::string>{"KRDG? A", "MODE 2"}), peer.commands());
}

TEST_F(LinkTcpTest, ReplyInSeveralSegmentsIsGatheredUntilItsLineEnd)
{
    connect();
    peer.on_command([](PeerReply &r, const std::string &) {
        r.send("+07");
        r.pause(150);
        r.send("7.35");
        r.pause(150);
        r.send("0\r\n");
    });
    EXPECT_EQ("+077.350\r\n", link_query("KRDG? A\r\n"));
}

TEST_F(LinkTcpTest, ReplyEndsAtItsFirstLineFeedAndStaleBytesNeverAnswerTheNextQuery)
{
    connect();
    auto n = std::make_shared<int>(0); /* shared: the handler may run after this scope */
    peer.on_command([n](PeerReply &r, const std::string &) {
        (*n)++;
        if (*n == 1)
            r.send("1\r\nGARBAGE"); /* extra bytes after the line end, in the same segment */
        else
            r.send(std::to_string(*n) + "\r\n");
    });
    EXPECT_EQ("1\r\n", link_query("Q?\r\n"));
    Sleep(100); /* the extra bytes are surely waiting now */
    EXPECT_EQ("2\r\n", link_query("Q?\r\n"));
    EXPECT_EQ("3\r\n", link_query("Q?\r\n"));
}

TEST_F(LinkTcpTest, LateReplyToAnEarlierQueryIsDroppedBeforeTheNextOne)
{
    connect();
    auto n = std::make_shared<int>(0); /* shared: the handler may run after this scope */
    peer.on_command([n](PeerReply &r, const std::string &) {
        if (++*n == 1) {
            r.pause(1300); /* after the link gave up waiting */
            r.send("old\r\n");
        } else {
            r.send("new\r\n");
        }
    });
    EXPECT_EQ("<failed 10060>", link_query("Q?\r\n"));
    Sleep(800);
    EXPECT_EQ("new\r\n", link_query("Q?\r\n"));
}

/* Waits for a condition, at most timeout_ms; whether it came. */
bool wait_until(const std::function<bool()> &condition, DWORD timeout_ms)
{
    for (DWORD start = GetTickCount(); !condition();) {
        if (GetTickCount() - start >= timeout_ms)
            return false;
        Sleep(10);
    }
    return true;
}

/* A peer that floods the link: the stale bytes dropped before a command are
 * bounded, so the command still goes out. Every wait here has a deadline: the
 * write runs on a thread of its own, the flood ends at the case's end, and the
 * peer's thread never blocks on its connection (a blocking recv that Wine left
 * waiting after the link had closed once kept that thread, and the fixture's join
 * of it, until ctest's limit). */
TEST_F(LinkTcpTest, PeerThatNeverStopsSendingCannotHoldACommandBack)
{
    connect();
    auto flooding = std::make_shared<std::atomic<bool>>(false), stop = std::make_shared<std::atomic<bool>>(false);
    struct StopAtTheEnd {
        std::shared_ptr<std::atomic<bool>> stop;
        ~StopAtTheEnd() { *stop = true; }
    } stop_at_the_end{stop}; /* however this case ends, before the fixture joins the peer */
    peer.on_command([flooding, stop](PeerReply &r, const std::string &c) {
        if (c != "FLOOD")
            return;
        *flooding = true;
        std::string noise(4096, 'n');
        for (DWORD start = GetTickCount(); !*stop && GetTickCount() - start < 60000;) {
            int n = r.send_now(noise);
            if (n < 0)
                break; /* the link has gone */
            if (n == 0)
                Sleep(5);
        }
    });
    ASSERT_EQ(0, link_write("FLOOD\r\n", 7));
    ASSERT_TRUE(wait_until([&] { return flooding->load(); }, 10000)) << "the peer never received FLOOD";
    Sleep(200); /* more noise waits than the link drops before one command */

    std::atomic<int> written{1}; /* 1 until link_write returns */
    std::thread writer([&] { written = link_write("MODE 0\r\n", 8); });
    bool returned = wait_until([&] { return written.load() != 1; }, 20000);
    *stop = true; /* a write held back by the noise can end now, and the case with it */
    writer.join();
    EXPECT_TRUE(returned) << "link_write(\"MODE 0\") had not returned 20 s into the flood";
    EXPECT_EQ(0, written.load());
    ASSERT_TRUE(peer.wait_commands(2)) << "the command never reached the peer";
    EXPECT_EQ((std::vector<std::string>{"FLOOD", "MODE 0"}), peer.commands());
}

TEST_F(LinkTcpTest, MalformedRepliesFail)
{
    struct Case {
        const char *reply;
        unsigned size;
        int error;
    } cases[] = {
        {"\n", 64, ERROR_INVALID_DATA},           /* a bare LF is no reply */
        {"123", 64, 10060},                       /* no line end: the deadline */
        {"", 64, 10060},                          /* silence */
        {"ABCDEFGHIJ\r\n", 8, ERROR_INVALID_DATA}, /* no line end within the buffer */
    };
    for (const Case &c : cases) {
        LinkPeer p;
        ASSERT_TRUE(p.listen_tcp_somewhere());
        ConnectionSettings s = tcp_settings(p.address().c_str());
        ASSERT_EQ(0, link_open(&s)) << errno;
        std::string reply = c.reply;
        p.on_command([reply](PeerReply &r, const std::string &) {
            if (!reply.empty())
                r.send(reply);
        });
        EXPECT_EQ("<failed " + std::to_string(c.error) + ">", link_query("Q?\r\n", c.size)) << c.reply;
        link_close();
        p.stop();
    }
}

TEST_F(LinkTcpTest, DroppedConnectionFailsTheReadAndTheLinkStaysOpenUntilReopened)
{
    connect();
    peer.on_command([](PeerReply &r, const std::string &) { r.drop(); });
    EXPECT_EQ("<failed 10054>", link_query("Q?\r\n"));
    EXPECT_EQ(LINK_TCP, link_transport());
    peer.on_command([](PeerReply &r, const std::string &) { r.send("back\r\n"); });
    ConnectionSettings s = tcp_settings(peer.address().c_str());
    ASSERT_EQ(0, link_open(&s));
    EXPECT_EQ("back\r\n", link_query("Q?\r\n"));
    EXPECT_EQ(2, peer.connections());
}

TEST_F(LinkTcpTest, CloseSendsAbortOnceAndNothingWhenClosed)
{
    connect();
    link_close();
    EXPECT_EQ(LINK_NONE, link_transport());
    link_close();
    ASSERT_TRUE(peer.wait_commands(1));
    Sleep(100);
    EXPECT_EQ((std::vector<std::string>{"ABORT"}), peer.commands());
    EXPECT_EQ("ABORT\r\n", peer.received());
}

TEST_F(LinkTcpTest, NothingOpenFailsEveryTransfer)
{
    char reply[16];
    EXPECT_EQ(-1, link_write("Q?\r\n", 4));
    EXPECT_EQ(-1, link_read(reply, sizeof reply));
    EXPECT_EQ(-1, link_read(reply, 0));
    ConnectionSettings s = tcp_settings(loopback_address().c_str());
    s.communication = 3;
    EXPECT_EQ(-1, link_open(&s));
    EXPECT_EQ(LINK_NONE, link_transport());
    /* Nobody listens: refused at once, the link stays closed. */
    s.communication = COMM_ETHERNET;
    EXPECT_EQ(-1, link_open(&s));
    EXPECT_EQ(WSAECONNREFUSED, errno);
    EXPECT_EQ(LINK_NONE, link_transport());
}

/* The system may take fewer bytes than asked; under Wine a blocking send never
 * does, so the seam's send takes at most 5 bytes per call. */
int send_in_pieces(uintptr_t socket, const char *bytes, int length, int flags)
{
    return send((SOCKET)socket, bytes, length < 5 ? length : 5, flags);
}

TEST_F(LinkTcpTest, CommandIsSentWholeWhenTheSystemTakesItInPieces)
{
    connect();
    link_seam_send(send_in_pieces);
    const char command[] = "INTYPE A,1,0,0,0,1\r\n";
    EXPECT_EQ(0, link_write(command, (int)strlen(command)));
    link_seam_send(nullptr);
    ASSERT_TRUE(peer.wait_commands(1));
    EXPECT_EQ("INTYPE A,1,0,0,0,1", peer.commands()[0]);
}

/* The socket the link sends on, as its send seam sees it. */
std::atomic<uintptr_t> g_sent_on{0};
int send_noting_socket(uintptr_t socket, const char *bytes, int length, int flags)
{
    g_sent_on = socket;
    return send((SOCKET)socket, bytes, length, flags);
}

DWORD socket_option(uintptr_t socket, int level, int option)
{
    DWORD value = 0;
    int size = sizeof value;
    EXPECT_EQ(0, getsockopt((SOCKET)socket, level, option, (char *)&value, &size)) << option;
    return value;
}

/* The options are the connection's, set once: no delay (a scan's last command
 * would otherwise wait for the delayed acknowledgement), 1000 ms for a send and a
 * receive. A reply whose pieces keep coming within each receive's time-out still
 * has 1000 ms in all, and the next reply has the whole 1000 ms again. */
TEST_F(LinkTcpTest, SocketIsSetUpOnceAndAReplyInPiecesKeepsItsBound)
{
    connect();
    link_seam_send(send_noting_socket);
    peer.on_command([](PeerReply &r, const std::string &c) {
        if (c == "SLOW?") {
            for (const char *piece : {"+0", "77", ".3", "50\r\n"}) {
                r.send(piece);
                r.pause(450);
            }
        } else if (c == "KRDG? A") {
            r.send("+001.000\r\n");
        }
    });
    char reply[64];
    ASSERT_EQ(0, link_write("SLOW?\r\n", 7));
    uintptr_t s = g_sent_on;
    ASSERT_NE(0u, s);
    EXPECT_EQ(1u, socket_option(s, IPPROTO_TCP, TCP_NODELAY));
    EXPECT_EQ(1000u, socket_option(s, SOL_SOCKET, SO_SNDTIMEO));
    EXPECT_EQ(1000u, socket_option(s, SOL_SOCKET, SO_RCVTIMEO));
    EXPECT_EQ(-1, link_read(reply, sizeof reply));
    EXPECT_EQ(WSAETIMEDOUT, errno);
    Sleep(600); /* the last piece comes late, and is stale for the next query */
    EXPECT_EQ("+001.000\r\n", link_query("KRDG? A\r\n"));
    EXPECT_EQ(1000u, socket_option(s, SOL_SOCKET, SO_RCVTIMEO));
    link_seam_send(nullptr);
}

TEST_F(LinkTcpTest, ConnectToAPeerThatNeverAnswersGivesUpWithinItsBound)
{
    /* A listener whose accept queue is full drops new connection requests: the
     * system's own connect would retry for minutes. */
    peer_socket_startup();
    SOCKET listener = INVALID_SOCKET;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(7777);
    std::string address;
    for (int attempt = 0; attempt < 50 && listener == INVALID_SOCKET; attempt++) {
        address = loopback_address();
        local.sin_addr.s_addr = inet_addr(address.c_str());
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (bind(listener, (sockaddr *)&local, sizeof local) != 0 || listen(listener, 1) != 0) {
            closesocket(listener);
            listener = INVALID_SOCKET;
        }
    }
    ASSERT_NE(INVALID_SOCKET, listener);
    std::vector<SOCKET> fillers;
    for (int i = 0; i < 8; i++) {
        SOCKET f = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long non_blocking = 1;
        ioctlsocket(f, FIONBIO, &non_blocking);
        ::connect(f, (sockaddr *)&local, sizeof local);
        fillers.push_back(f);
    }
    Sleep(200);
    ConnectionSettings s = tcp_settings(address.c_str());
    DWORD start = GetTickCount();
    EXPECT_EQ(-1, link_open(&s));
    EXPECT_EQ(WSAETIMEDOUT, errno);
    EXPECT_LT(GetTickCount() - start, 60000u); /* the system's own retries take over two minutes */
    for (SOCKET f : fillers)
        closesocket(f);
    closesocket(listener);
}

} // namespace
