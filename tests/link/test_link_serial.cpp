/* The instrument link over a serial port: a pty pair (pty_pair.h) with the test's
 * peer on the other end. 8 data bits (model 340, "Parity" 0) where a test opens the
 * port more than once: a pty holds no 7-bit format, and after one 7-bit set-up every
 * later one on the same pty fails (shared/DESIGN.md). */
#include "link.h"

#include "link_peer.h"
#include "pty_pair.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

ConnectionSettings serial_settings(const std::string &port, int16_t model = MODEL_340, uint8_t parity = PARITY_8_NONE)
{
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.model = model;
    s.communication = COMM_RS232;
    memcpy(s.com_port, port.data(), port.size() < COM_PORT_SIZE ? port.size() : COM_PORT_SIZE);
    s.baud_rate = 9600;
    s.parity = parity;
    return s;
}

class LinkSerialTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        link_close();
        peer.stop();
    }
    void open_pair(int a, int b, int16_t model = MODEL_340, uint8_t parity = PARITY_8_NONE)
    {
        pair.reset(new PtyPair(a, b));
        ASSERT_TRUE(pair->ready()) << "pty pair COM" << a << "/COM" << b;
        peer.serve_serial(pair->peer());
        ConnectionSettings s = serial_settings(pair->link_port(), model, parity);
        ASSERT_EQ(0, link_open(&s)) << errno;
        ASSERT_EQ(LINK_SERIAL, link_transport());
    }
    LinkPeer peer;
    std::unique_ptr<PtyPair> pair;
};

TEST_F(LinkSerialTest, QueryAndReplyInPiecesEndAtTheFirstLineFeed)
{
    open_pair(61, 62);
    auto n = std::make_shared<int>(0); /* shared: the handler may run after this scope */
    peer.on_command([n](PeerReply &r, const std::string &c) {
        if (c == "MODE 2")
            return;
        (*n)++;
        if (*n == 1) {
            r.send("+07");
            r.pause(100);
            r.send("7.350\r\n");
        } else {
            r.send("5\r\nGARBAGE"); /* extra bytes after the line end, in the same write */
        }
    });
    EXPECT_EQ(0, link_write("MODE 2\r\n", 8));
    EXPECT_EQ("+077.350\r\n", link_query("KRDG? A\r\n"));
    EXPECT_EQ("5\r\n", link_query("RDGST? A\r\n"));
    ASSERT_TRUE(peer.wait_commands(3));
    EXPECT_EQ((std::vector<std::string>{"MODE 2", "KRDG? A", "RDGST? A"}), peer.commands());
}

TEST_F(LinkSerialTest, StaleInputIsPurgedBeforeEachCommand)
{
    open_pair(63, 64);
    peer.on_command([](PeerReply &r, const std::string &c) {
        if (c == "MODE 2")
            r.send("stray\r\n"); /* a command that has no reply gets one anyway */
        else
            r.send("ok\r\n");
    });
    EXPECT_EQ(0, link_write("MODE 2\r\n", 8));
    ASSERT_TRUE(peer.wait_commands(1));
    Sleep(300); /* the stray reply is surely waiting now */
    EXPECT_EQ("ok\r\n", link_query("KRDG? A\r\n"));
}

TEST_F(LinkSerialTest, SilenceTimesOutWithTheTimeOutCode)
{
    open_pair(65, 66);
    errno = 0;
    EXPECT_EQ("<failed 1460>", link_query("KRDG? A\r\n"));
}

TEST_F(LinkSerialTest, SevenBitFormatsOpen)
{
    /* One open per fresh pair: 218 (7 odd at the configured speed), 350 (57600). */
    struct Case {
        int a, b;
        int16_t model;
    } cases[] = {{67, 68, MODEL_218}, {69, 70, MODEL_350}};
    for (const Case &c : cases) {
        PtyPair p(c.a, c.b);
        ASSERT_TRUE(p.ready());
        ConnectionSettings s = serial_settings(p.link_port(), c.model);
        EXPECT_EQ(0, link_open(&s)) << c.model << " errno " << errno;
        EXPECT_EQ(LINK_SERIAL, link_transport());
        link_close();
    }
}

TEST_F(LinkSerialTest, PortNameIsAPlainDeviceNameOnly)
{
    const char *names[] = {"C:", "..\\x", "pipe\\a", "COM1 ", ""};
    for (const char *name : names) {
        ConnectionSettings s = serial_settings(name);
        EXPECT_EQ(-1, link_open(&s)) << name;
        EXPECT_EQ(ERROR_INVALID_NAME, errno) << name;
        EXPECT_EQ(LINK_NONE, link_transport());
    }
    /* Six characters fill the field without a NUL; a port that does not exist. */
    ConnectionSettings s = serial_settings("COM199");
    EXPECT_EQ(-1, link_open(&s));
    EXPECT_NE(ERROR_INVALID_NAME, errno);
    EXPECT_NE(0, errno);
}

} // namespace
