/* The communication-statistics pseudo-device against plant-made sections (read back
 * by byte offsets, never through the library's records): the channel configuration
 * it fills, the counts it publishes (at each publish, at once for a failure), the
 * operator's reset, the close, the refusals, the port text from the type's
 * extension library, and the link's counts of real transfers. Each case has group
 * prefixes of its own ("K1".."KD"). */
#include "VNT_COMMSTAT.h"

#include "link.h"
#include "link_peer.h"
#include "plant_client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <string>

namespace {

/* Offsets of the channel records and group sections, as the server lays them out. */
const int CONF_RECORDS = 128, RECORD = 216;
const int STATUS = 148;
const int ROWS = 10;
enum Row { ST, RS, RB, RP, RT, RE, RC, TB, TP, TE };

struct Group {
    plant::PlantProcess plant;
    std::string prefix;
    int count;
    Group(const char *p, int channels, int kind = 2) : prefix(p), count(channels)
    {
        plant::ChannelGroupLayout g;
        g.prefix = p;
        g.kind = kind;
        g.count = channels;
        plant.create_channel_group(g);
    }
    std::string data() const { return "qd_" + prefix; }
    std::string conf() const { return "qd_" + prefix + "_conf"; }
    uint32_t status(int channel) { return plant.read_u32(data(), STATUS + 4 * channel); }
    float value(int channel)
    {
        uint32_t bits = plant.read_u32(data(), STATUS + 4 * count + 4 * channel);
        float v;
        memcpy(&v, &bits, 4);
        return v;
    }
    std::vector<uint8_t> record(int channel) { return plant.read(conf(), CONF_RECORDS + RECORD * channel, RECORD); }
    ChannelPrefix channel_prefix() const { return {{prefix[0], prefix.size() > 1 ? prefix[1] : '\0'}}; }
    /* The device's statistics on this group. */
    void open(const DeviceRecord &device)
    {
        ChannelPrefix p = channel_prefix();
        comm_status_open(&device, &p);
    }
};

std::string text_at(const std::vector<uint8_t> &r, int offset, int width)
{
    std::string t((const char *)&r[offset], (size_t)width);
    return t.substr(0, t.find('\0'));
}

/* The split texts joined as the record stores them: pieces at 0/138/158 (tag) and
 * 8/142 (description), 32/161 (units), each meaningful only after a full one. */
std::string joined(const std::vector<uint8_t> &r, std::initializer_list<std::pair<int, int>> pieces)
{
    std::string out;
    for (auto piece : pieces) {
        std::string part = text_at(r, piece.first, piece.second);
        out += part;
        if ((int)part.size() < piece.second)
            break;
    }
    return out;
}
std::string tag(const std::vector<uint8_t> &r) { return joined(r, {{0, 8}, {138, 4}, {158, 3}}); }
std::string description(const std::vector<uint8_t> &r) { return joined(r, {{8, 16}, {142, 16}}); }
std::string units(const std::vector<uint8_t> &r) { return joined(r, {{32, 4}, {161, 4}}); }

DeviceRecord device(const char *type_name, uint16_t number, uint8_t running = 1)
{
    DeviceRecord d;
    memset(&d, 0, sizeof d);
    memcpy(d.type_name, type_name, strnlen(type_name, sizeof d.type_name));
    strcpy(d.print_name, "PRINTNAME");
    d.device_number = number;
    d.running = running;
    return d;
}

class CommStatTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        link_close();
        comm_status_close();
    }
};

TEST_F(CommStatTest, OpenFillsEveryPortsConfigurationAndPublishesIt)
{
    Group g("K1", 25); /* two ports; channels 20..24 are not the pseudo-device's */
    std::vector<uint8_t> before = g.record(20);
    DeviceRecord d = device("Dev", 1);
    g.open(d);
    ASSERT_EQ(1, comm_status_active());
    EXPECT_EQ(2, comm_status_ports());
    EXPECT_STREQ("", comm_status_port_text()); /* no DEV_ex.dll anywhere */

    const char *descriptions[ROWS] = {"STATUS", "RESET COUNTS", "RECEIVE BYTES", "RECEIVE PACKETS", "RECEIVE TIMEOUTS",
                                      "RECEIVE COMM ERRORS", "RECEIVE CRC ERRORS", "TRANSMIT BYTES",
                                      "TRANSMIT PACKETS", "TRANSMIT ERRORS"};
    const char *tags[ROWS] = {"ST", "RS", "RB", "RP", "RT", "RE", "RC", "TB", "TP", "TE"};
    const char *unit[ROWS] = {"", "", "BYTES", "PACKETS", "TIMEOUTS", "ERRORS", "ERRORS", "BYTES", "PACKETS", "ERRORS"};
    for (int port = 0; port < 2; port++) {
        std::string head = port ? "DEV_1_001_" : "DEV_1_";
        for (int row = 0; row < ROWS; row++) {
            std::vector<uint8_t> r = g.record(port * ROWS + row);
            SCOPED_TRACE("port " + std::to_string(port) + " row " + std::to_string(row));
            EXPECT_EQ((head + tags[row]).substr(0, 15), tag(r));
            EXPECT_EQ((head + descriptions[row]).substr(0, 32), description(r));
            EXPECT_EQ(row < 2 ? 3 : 2, r[24]);
            EXPECT_EQ(1u, r[28] | r[29] << 8 | r[30] << 16 | (uint32_t)r[31] << 24);
            if (row >= 2) {
                EXPECT_EQ(unit[row], units(r));
            }
        }
        std::vector<uint8_t> st = g.record(port * ROWS + ST), rs = g.record(port * ROWS + RS);
        EXPECT_EQ("ENABLED", text_at(st, 32, 32));
        EXPECT_EQ("DISABLED", text_at(st, 64, 32));
        EXPECT_EQ("RESET", text_at(rs, 32, 32));
        EXPECT_EQ("NORESET", text_at(rs, 64, 32));
    }
    EXPECT_EQ(before, g.record(20));
    EXPECT_NE(0u, g.plant.read_u32(g.data(), 140)); /* the configuration time stamp */

    /* Published: port 0 active from the running flag, port 1 not yet; values 0. */
    EXPECT_EQ(1u, g.status(ST) & 1);
    EXPECT_EQ(0u, g.status(ROWS + ST) & 1);
    EXPECT_EQ(0x80u, g.status(RB) & 0xA0);
    EXPECT_EQ(0.0f, g.value(RB));
}

TEST_F(CommStatTest, NamesFollowNumberAndPortAndTheTypeNameStaysInItsField)
{
    struct Case {
        uint16_t number;
        int port;
        const char *tag;
        const char *description;
    } cases[] = {
        {7, 3, "ABCDE_7_003_RT", "ABCDE_7_003_RECEIVE TIMEOUTS"},
        {7, 0, "ABCDEFGHI_7_RT", "ABCDEFGHI_7_RECEIVE TIMEOUTS"},
        {0, 3, "ABCDEFGH_003_RT", "ABCDEFGH_003_RECEIVE TIMEOUTS"},
        {0, 0, "ABCDEFGHI_RT", "ABCDEFGHI_RECEIVE TIMEOUTS"},
    };
    /* A type name of all 9 bytes, no NUL: the print name that follows is no part of it. */
    Group g("K2", 10);
    DeviceRecord d = device("abcdefghi", 0);
    g.open(d);
    std::vector<uint8_t> r = g.record(RT);
    EXPECT_EQ("ABCDEFGHI_RT", tag(r));
    EXPECT_EQ("ABCDEFGHI_RECEIVE TIMEOUTS", description(r));

    for (const Case &c : cases) {
        ChannelConfig records[ROWS];
        comm_status_fill_port("ABCDEFGHI", c.number, c.port, records);
        EXPECT_STREQ(c.tag, chan_tag_get(&records[RT])) << c.number << "/" << c.port;
        EXPECT_STREQ(c.description, chan_description_get(&records[RT])) << c.number << "/" << c.port;
    }
}

TEST_F(CommStatTest, CountsPublishAndPortCountsAddToTheTotals)
{
    Group g("K3", 30);
    DeviceRecord d = device("DEV", 1, 0);
    g.open(d);
    EXPECT_EQ(0u, g.status(ST) & 1); /* not running */

    comm_count_rx_bytes(0, 12);
    comm_count_rx_bytes(0, 5);
    comm_count_tx_packets(2, 3);
    /* Good transfers are shown at the next publish (the end of the scan), not one
     * by one. */
    EXPECT_EQ(0.0f, g.value(RB));
    EXPECT_EQ(0u, g.status(ST) & 1);
    comm_status_publish();
    EXPECT_EQ(17.0f, g.value(RB));
    EXPECT_EQ(3.0f, g.value(TP));
    EXPECT_EQ(3.0f, g.value(2 * ROWS + TP));
    EXPECT_EQ(0.0f, g.value(ROWS + TP));

    /* A failed transfer is shown at once, with every count before it. */
    comm_count_rx_bytes(0, 1);
    comm_count_rx_crc_errors(1, 1);
    EXPECT_EQ(18.0f, g.value(RB));
    EXPECT_EQ(1.0f, g.value(RC));
    EXPECT_EQ(1.0f, g.value(ROWS + RC));
    for (int port = 0; port < 3; port++)
        EXPECT_EQ(1u, g.status(port * ROWS + ST) & 1) << port;
    const struct {
        void (*count)(uint16_t, uint32_t);
        int row;
    } failures[] = {{comm_count_rx_timeouts, RT}, {comm_count_rx_comm_errors, RE}, {comm_count_tx_errors, TE}};
    for (const auto &f : failures) {
        f.count(0, 2);
        EXPECT_EQ(2.0f, g.value(f.row)) << f.row;
    }

    /* Traffic outside scans is not held back for long: a count after the bound
     * publishes. */
    comm_count_tx_bytes(0, 4);
    EXPECT_EQ(0.0f, g.value(TB));
    Sleep(COMM_PUBLISH_BOUND_MS + 50);
    comm_count_tx_bytes(0, 1);
    EXPECT_EQ(5.0f, g.value(TB));

    /* Counters outside RB..TE are refused: 1 and 2 are the ST and RS rows, 11 would
     * be the next port's first counter. */
    Group h("K4", 20);
    h.open(d);
    const uint16_t refused[] = {0, 1, 2, 11, 12, 0xFFFF};
    for (uint16_t counter : refused) {
        errno = 0;
        EXPECT_EQ(-1, comm_status_add(0, 1, counter)) << counter;
        EXPECT_EQ(EINVAL, errno) << counter;
    }
    EXPECT_EQ(-1, comm_status_add(2, 1, COMM_RX_BYTES)); /* no port 2 */
    comm_count_tx_bytes(0, 1);
    comm_status_publish(); /* shows what the refused calls would have changed */
    EXPECT_EQ(0u, h.status(ROWS + ST) & 1);
    EXPECT_EQ(1.0f, h.value(TB));
    for (int channel = 0; channel < 2 * ROWS; channel++)
        if (channel != TB && channel != ST) {
            EXPECT_EQ(0.0f, h.value(channel)) << channel;
        }
}

TEST_F(CommStatTest, ResetRequestZeroesThePortAtTheNextPublish)
{
    Group g("K5", 20);
    DeviceRecord d = device("DEV", 1);
    g.open(d);
    comm_count_rx_packets(0, 4);
    comm_count_rx_packets(1, 2);
    comm_status_publish();
    EXPECT_EQ(6.0f, g.value(RP));

    /* The operator writes 1 to port 0's RS channel. */
    g.plant.write_u32(g.data(), STATUS + 4 * RS, g.status(RS) | 1);
    comm_count_rx_packets(1, 1);
    EXPECT_EQ(6.0f, g.value(RP)); /* nothing happens until the next publish */
    comm_status_publish();
    EXPECT_EQ(0.0f, g.value(RP));
    EXPECT_EQ(0u, g.status(ST) & 1); /* DISABLED until the next count on the port */
    EXPECT_EQ(0u, g.status(RS) & 1); /* the request is taken */
    EXPECT_EQ(3.0f, g.value(ROWS + RP)); /* port 1 keeps its counts */
    comm_count_rx_packets(0, 1);
    comm_status_publish();
    EXPECT_EQ(1.0f, g.value(RP));
    EXPECT_EQ(1u, g.status(ST) & 1);
}

/* A reconfigure opens the statistics again: what was counted since the last
 * publish is shown before the counters start from zero. */
TEST_F(CommStatTest, OpeningAgainShowsTheCountsBeforeStartingAgain)
{
    Group g("KC", 10);
    DeviceRecord d = device("DEV", 1);
    g.open(d);
    comm_count_tx_packets(0, 7);
    Group other("KD", 10);
    other.open(d);
    EXPECT_EQ(7.0f, g.value(TP));
    EXPECT_EQ(0.0f, other.value(TP));
}

TEST_F(CommStatTest, CloseShowsEveryPortDisabledAndStopsCounting)
{
    Group g("K6", 20);
    DeviceRecord d = device("DEV", 1);
    g.open(d);
    comm_count_tx_errors(1, 1);
    EXPECT_EQ(1u, g.status(ST) & 1);
    EXPECT_EQ(1u, g.status(ROWS + ST) & 1);
    comm_status_close();
    EXPECT_EQ(0, comm_status_active());
    EXPECT_EQ(0u, g.status(ST) & 1);
    EXPECT_EQ(0u, g.status(ROWS + ST) & 1);
    comm_count_tx_errors(0, 5);
    EXPECT_EQ(1.0f, g.value(TE));
}

TEST_F(CommStatTest, SetUpThatCannotWorkLeavesStatisticsOff)
{
    DeviceRecord d = device("DEV", 1);
    /* A digital group keeps 4 bytes per channel: nothing is written into it. */
    Group digital("K7", 20, 3);
    std::vector<uint8_t> before = digital.record(0);
    digital.open(d);
    EXPECT_EQ(0, comm_status_active());
    EXPECT_EQ(before, digital.record(0));
    /* Fewer than ten channels: no port. */
    Group small("K8", 9);
    small.open(d);
    EXPECT_EQ(0, comm_status_active());

    /* A re-open that fails after a good open leaves nothing active behind: the old
     * counters are gone, so a count must not reach them. */
    Group good("K9", 10);
    good.open(d);
    ASSERT_EQ(1, comm_status_active());
    ChannelPrefix missing = {{'K', 'Z'}};
    comm_status_open(&d, &missing);
    EXPECT_EQ(0, comm_status_active());
    EXPECT_EQ(0, comm_status_ports());
    comm_count_rx_bytes(0, 1);
    EXPECT_EQ(0.0f, good.value(RB));
}

TEST_F(CommStatTest, PortTextComesFromTheTypesLibraryNeverFromTheCurrentDirectory)
{
    Group g("KA", 10);
    g.open(device("CSTAT", 1));
    EXPECT_STREQ("COM3", comm_status_port_text());
    std::vector<uint8_t> st = g.record(ST);
    EXPECT_EQ("ENABLED COM3", text_at(st, 32, 32));
    EXPECT_EQ("DISABLED COM3", text_at(st, 64, 32));
    EXPECT_EQ("RESET", text_at(g.record(RS), 32, 32));
    comm_status_close();
    EXPECT_STREQ("", comm_status_port_text());

    /* A library of the type's name in the current (configuration) directory. */
    char previous[MAX_PATH];
    GetCurrentDirectoryA(sizeof previous, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(test_bin_path("planted").c_str()));
    g.open(device("PLANT", 1));
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(1, comm_status_active());
    EXPECT_STREQ("", comm_status_port_text());
    EXPECT_EQ("ENABLED", text_at(g.record(ST), 32, 32));
}

TEST_F(CommStatTest, LinkCountsEveryTransfer)
{
    Group g("KB", 10);
    DeviceRecord d = device("DEV", 1);
    g.open(d);

    char reply[32];
    EXPECT_EQ(-1, link_write("Q?\r\n", 4)); /* nothing open */
    EXPECT_EQ(-1, link_read(reply, sizeof reply));
    EXPECT_EQ(1.0f, g.value(TE));
    EXPECT_EQ(1.0f, g.value(RE));

    LinkPeer peer;
    ASSERT_TRUE(peer.listen_tcp_somewhere());
    peer.on_command([](PeerReply &r, const std::string &c) {
        if (c == "KRDG? A")
            r.send("+077.350\r\n");
    });
    ConnectionSettings s;
    memset(&s, 0, sizeof s);
    s.communication = COMM_ETHERNET;
    strcpy(s.ethernet_address, peer.address().c_str());
    ASSERT_EQ(0, link_open(&s));
    ASSERT_EQ(0, link_write("KRDG? A\r\n", 9));
    ASSERT_EQ(0, link_read(reply, sizeof reply));
    ASSERT_EQ(0, link_write("SILENT?\r\n", 9));
    ASSERT_EQ(-1, link_read(reply, sizeof reply)); /* the deadline */
    EXPECT_EQ(10.0f, g.value(RB));
    EXPECT_EQ(1.0f, g.value(RP));
    EXPECT_EQ(1.0f, g.value(RT));
    EXPECT_EQ(2.0f, g.value(RE)); /* a time-out is also a failed read */
    EXPECT_EQ(18.0f, g.value(TB));
    EXPECT_EQ(2.0f, g.value(TP));
    EXPECT_EQ(1.0f, g.value(TE));
    link_close(); /* "ABORT\r\n" is a transfer too, shown by the close at the stop */
    comm_status_close();
    EXPECT_EQ(25.0f, g.value(TB));
    EXPECT_EQ(3.0f, g.value(TP));
    peer.stop();
}

} // namespace
