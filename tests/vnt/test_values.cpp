/* Tests of the value reads and writes for other processes: the bounds of the
 * direct forms (groups of other than 8 bytes per channel refused), the writer's
 * evaluation in its own variant (every write evaluated, the threshold as it
 * stands, never marked invalid, events by their bit only), a group whose owner
 * evaluates, and the remote forms through the server's request pipe.
 * The plant owns the directories, the groups, the mailslots and the pipe. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_MESSAGE.h"
#include "VNT_SERVER.h"
#include "VNT_VALUES.h"
#include "line_words.h"
#include "plant.h"
#include "plant_client.h"
#include "channel_group_bytes.h"

using plant::PlantProcess;
// Drives the value reads and writes against groups built by the plant and compares the status
// word, the stored value and the messages sent. SetUp creates the groups, their processes, a
// logger and the mailslots; the fixture's helpers then write flags, limits, statuses and values
// straight into the areas, so a test starts from an exact state. The calls under test number
// channels from 1 and the helpers from 0, so channel 3 is index 2. The remote test works on
// replies queued for the pipe instead.
typedef std::vector<uint8_t> Bytes;

namespace {

constexpr int COUNT = 8;
// These numbers name the mailslots that the tests read; no process with them is started here.
const DWORD OWNER_PID = 62101, LOGGER_PID = 62102;

// Byte offsets into a channel's 216-byte record in the conf area.
constexpr int FLAGS = 28, A_HEL = 44, A_LEL = 48, A_HAL = 52, A_HAD = 56, A_LAL = 60, A_LAD = 64, A_SCV = 68,
              A_HAP = 72, A_HDELAY = 184;
constexpr uint32_t EN = 0x1, EV = 0x2, HAE = 0x4, HADE = 0x8, LAE = 0x20, SIG = 0x100;

/* VA: analog group whose writer evaluates; VS: analog group whose owner
 * evaluates; VD: a digital group (4 bytes per channel). */
class Values : public ::testing::Test {
protected:
    PlantProcess p;

    void SetUp() override
    {
        // The VS entry differs in its -1 and in naming OWNER_PID; the test of a write without
        // evaluation rests on that.
        p.create_datprocs({datproc("ALARM", "AL", 0), datproc("CALCA", "VA", 0),
                           datproc("STORA", "VS", -1, (int32_t)OWNER_PID), datproc("CALCD", "VD", 0)});
        plant::LoggerEntry l;
        l.type_name = "trend";
        l.name = "trend1";
        l.pid = (int32_t)LOGGER_PID;
        p.create_loggers({l});
        // The second letter picks the kind: VD gets 3, VA and VS get 2. The count must equal the
        // COUNT used by the helpers, since the place of the values depends on it.
        for (const char *g : {"VA", "VS", "VD"}) {
            plant::ChannelGroupLayout layout;
            layout.prefix = g;
            layout.kind = g[1] == 'D' ? 3 : 2;
            layout.count = COUNT;
            p.create_channel_group(layout);
            p.write("qd_" + std::string(g) + "_event", 128 + 1, {0xFF});
        }
        p.serve_mailslot(MSG_ALARM_MAILSLOT);
        p.serve_mailslot(slot_of(OWNER_PID));
        p.serve_mailslot(slot_of(LOGGER_PID));
    }
    static std::string data(const std::string &g) { return "qd_" + g; }
    static std::string conf(const std::string &g) { return "qd_" + g + "_conf"; }
    // Records start at byte 128, so FLAGS of index 1 is at 128 + 216 + 28 = 372.
    void put(const std::string &g, int i, int offset, const Bytes &b) { p.write(conf(g), 128 + 216 * i + offset, b); }
    void flags(const std::string &g, int i, uint32_t f) { put(g, i, FLAGS, le32(f)); }
    void status(const std::string &g, int i, uint32_t s) { p.write_u32(data(g), 148 + 4 * i, s); }
    uint32_t status(const std::string &g, int i) { return p.read_u32(data(g), 148 + 4 * i); }
    // The values follow the COUNT status words: index 2 is at 148 + 32 + 8 = 188.
    void value(const std::string &g, int i, float v) { p.write(data(g), 148 + 4 * COUNT + 4 * i, lef(v)); }
    uint32_t value(const std::string &g, int i) { return p.read_u32(data(g), 148 + 4 * COUNT + 4 * i); }
    std::vector<uint32_t> codes(DWORD pid) { return p.settled_codes(slot_of(pid)); }
    size_t alarms() { return p.settled_messages(MSG_ALARM_MAILSLOT).size(); }
};

TEST_F(Values, Bounds)
{
    // SetUp creates no group ZZ, so this prefix stands for a group that cannot be found.
    const ChannelPrefix va = px("VA"), vd = px("VD"), none = px("ZZ");
    for (int i = 0; i < COUNT; i++)
        value("VA", i, (float)i);
    const struct {
        const ChannelPrefix *prefix;
        int first, last, result;
    } cases[] = {
        {&va, 3, 3, 0}, {&va, 1, COUNT, 0}, {&va, COUNT, COUNT + 1, -1}, {&va, 0, 1, -1},
        {&va, 3, 2, -1}, {&none, 1, 1, -1},
        {&vd, 1, 1, -1}, /* 4 bytes per channel: no values to read or write */
    };
    // Reading and writing must give the same verdict on a range. The accepted rows also write the
    // zeros of in over the values set above.
    for (const auto &c : cases) {
        uint32_t out[COUNT + 1] = {};
        float in[COUNT + 1] = {};
        EXPECT_EQ(val_read_values(c.prefix, c.first, c.last, out), c.result) << c.first << ".." << c.last;
        EXPECT_EQ(val_write_values(c.prefix, c.first, c.last, in), c.result) << c.first << ".." << c.last;
    }
    uint32_t out[2] = {0, 0xDEAD};
    // Channel 3 needs a value again, because the row 1..COUNT has just written 0 to it.
    value("VA", 2, 7.5f);
    ASSERT_EQ(val_read_values(&va, 3, 3, out), 0);
    EXPECT_EQ(out[0], bits(7.5f));
    EXPECT_EQ(out[1], 0xDEADu); /* one value only */
}

/* The header's count is the server's data: a count beyond what the data area holds
 * (the values of 65535 channels in a group made for 8) is refused, not read. */
TEST_F(Values, ACountBeyondTheDataAreaIsRefused)
{
    const ChannelPrefix va = px("VA");
    const struct {
        uint16_t count;
        int first, last, result;
    } cases[] = {
        {COUNT, 1, COUNT, 0},
        {COUNT + 1, 1, 1, -1},
        {65535, 1, 1, -1},
        {65535, 65535, 65535, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + ": " + std::to_string(c.first) + ".." + std::to_string(c.last));
        // Stored low byte first: 9 becomes 09 00. With that count even channel 1 is refused,
        // although its value lies inside the area, so the count itself is checked and not just the
        // range.
        p.write(data("VA"), 128 + 4, {(uint8_t)c.count, (uint8_t)(c.count >> 8)});
        std::vector<uint32_t> out((size_t)(c.last - c.first + 1), 0xDEAD);
        // Cleared so that the 67 expected below can only come from this call.
        errno = 0;
        EXPECT_EQ(val_read_values(&va, c.first, c.last, out.data()), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, 67);
            EXPECT_EQ(out[0], 0xDEADu);
        }
    }
}

TEST_F(Values, TheWriterEvaluatesEveryWrite)
{
    const ChannelPrefix va = px("VA");
    const std::pair<int, float> limits[] = {{A_HEL, 80}, {A_LEL, 30}, {A_HAL, 100}, {A_HAD, 95}, {A_LAL, 10}};
    for (const auto &l : limits)
        put("VA", 0, l.first, lef(l.second));
    put("VA", 0, A_HAP, {7, 3});
    put("VA", 0, A_HDELAY, {0, 0, 10, 0});
    put("VA", 0, A_LAD, lef(15));
    // For channel 1 the start of an event sends 200001, its end 199999, and a significant change
    // 200000 with the top bit set.
    const uint32_t SIGCODE = 0x80000000u | 200000u;
    // s and v are the status and value before the write, x is the value written, and the want
    // fields are the state and messages after it.
    struct Case {
        const char *what;
        uint32_t flags;
        float threshold;
        uint32_t s;
        float v, x;
        uint32_t want_s;
        size_t want_alarms;
        std::vector<uint32_t> want_codes;
    } cases[] = {
        {"the same value, threshold 0: a significant change", EN | SIG, 0, 0x80, 5, 5, 0x81, 0, {SIGCODE}},
        {"and again", EN | SIG, 0, 0x81, 5, 5, 0x81, 0, {SIGCODE}},
        {"a negative threshold: every write", EN | SIG, -2, 0x80, 5, 5, 0x81, 0, {SIGCODE}},
        {"below a positive threshold", EN | SIG, 2, 0x81, 5, 6, 0x80, 0, {}},
        {"disabled: never marked invalid", 0, 0, 0xA0, 5, 6, 0x80, 0, {}},
        {"the no-delay bit stays as stored", EN | HAE, 0, 0xC0, 5, 50, 0xC0, 0, {}},
        {"high alarm held while in effect", EN | HAE | HADE, 0, 0x806, 100, 97, 0x886, 0, {}},
        {"not held without the effect bit", EN | HAE | HADE, 0, 0x804, 100, 97, 0x84, 1, {}},
        {"event on", EN | EV, 0, 0x80, 50, 80, 0x98, 0, {200001u}},
        {"the event's side alone sends nothing", EN | EV, 0, 0x98, 80, 30, 0x88, 0, {}},
        {"a disabled event ends", EN, 0, 0x98, 80, 50, 0x90, 0, {199999u}},
    };
    // Flags, threshold, status and value are set anew for each case, while the limits above stay.
    // In the two rows for a held alarm, 97 lies between 95 and 100: from 0x806 the alarm holds and
    // nothing is sent, from 0x804 bit 0x800 is dropped and one alarm goes out.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flags("VA", 0, c.flags);
        put("VA", 0, A_SCV, lef(c.threshold));
        status("VA", 0, c.s);
        value("VA", 0, c.v);
        ASSERT_EQ(val_write_values(&va, 1, 1, &c.x), 0);
        EXPECT_EQ(status("VA", 0), c.want_s) << std::hex << status("VA", 0);
        EXPECT_EQ(value("VA", 0), bits(c.x));
        // The count is for this write alone: the row after the one alarm expects 0 again, so
        // reading has to take the messages out of the slot.
        EXPECT_EQ(alarms(), c.want_alarms);
        EXPECT_EQ(codes(LOGGER_PID), c.want_codes);
    }
}

TEST_F(Values, AGroupWhoseOwnerEvaluatesGetsTheValuesOnly)
{
    const ChannelPrefix vs = px("VS");
    flags("VS", 0, EN | SIG);
    // Bits 0x20 and 0x800 are among those a writer's evaluation clears in VA, so this status would
    // show one.
    status("VS", 0, 0x8A4);
    const float x[2] = {12.5f, 13.5f};
    ASSERT_EQ(val_write_values(&vs, 1, 2, x), 0);
    EXPECT_EQ(status("VS", 0), 0x8A4u);
    EXPECT_EQ(value("VS", 0), bits(12.5f));
    EXPECT_EQ(value("VS", 1), bits(13.5f));
    EXPECT_TRUE(codes(OWNER_PID).empty()); /* no 305 */
}

std::string hex(const Bytes &b) { return plant_encode_hex(b.data(), b.size()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

TEST_F(Values, RemoteFormsThroughTheServer)
{
    p.pipe_serve();
    Bytes head = {'3', ',', 0, 0, 0, 0, 0, 0};
    // Entries differ in length: 0x80 is followed by its value, 0xA0 and 0x1 stand alone. With the
    // head that is 8 + 8 + 4 + 4 = 24 bytes; cut ends at 20, before channel 3.
    Bytes full = cat({head, le32(0x80), lef(1.5f), le32(0xA0), le32(0x1)});
    Bytes cut = cat({head, le32(0x80), lef(1.5f), le32(0xA0)});
    // Both replies answer the same request text, once each: the first read gets full, the second
    // gets cut.
    p.command("pipe_reply " + line_encode_text("RV,AB,1,2,3") + " 1 hex " + hex(full));
    p.command("pipe_reply " + line_encode_text("RV,AB,1,2,3") + " 1 hex " + hex(cut));
    float out[3] = {-1, -1, -1};
    ASSERT_EQ(val_read_values_remote(NULL, "AB", 1, 3, out), 0);
    EXPECT_EQ(out[0], 1.5f);
    EXPECT_EQ(out[1], -1.0f); /* invalid: left as it was */
    EXPECT_EQ(out[2], 1.0f);  /* digital: its state */
    float again[3] = {-1, -1, -1};
    EXPECT_EQ(val_read_values_remote(NULL, "AB", 1, 3, again), -1); /* channel 3 is missing */

    /* Refused before anything is sent. */
    EXPECT_EQ(val_read_values_remote(NULL, "AB", 65535, 65536, out), -1);
    // The request lists each number with a comma: 5 characters for RV,AB, then 18 + 270 + 3600 +
    // 10005 for 1 to 3000, 13898 in all.
    std::vector<float> many(3000);
    errno = 0;
    EXPECT_EQ(val_read_values_remote(NULL, "AB", 1, 3000, many.data()), -1);
    EXPECT_EQ(errno, VAL_ERR_OVERFLOW);
    EXPECT_EQ(GetLastError(), (DWORD)VAL_ERR_OVERFLOW);
    /* The text may not reach 8192 with the next number's 6 characters of room. */
    std::string wide(8184, 'A');
    errno = 0;
    // With RV and its comma the text has 8187 characters; 6 more make 8193, so the first number is
    // already refused.
    EXPECT_EQ(val_read_values_remote(NULL, wide.c_str(), 1, 2, out), -1);
    EXPECT_EQ(errno, VAL_ERR_OVERFLOW);
    EXPECT_EQ(p.pipe_requests().size(), 2u);

    /* Writes: one FV per channel, stopping at the first failure. */
    p.pipe_reply("*", 1, "0");
    // Replies are used in order: channel 4 succeeds, channel 5 fails, and channel 6 is not sent.
    p.pipe_reply("*", 1, "-1,5,denied");
    const float w[3] = {1.5f, 2.5f, 3.5f};
    EXPECT_EQ(val_write_values_remote(NULL, "ABC", 4, 6, w), -1);
    std::vector<Bytes> sent = p.pipe_requests();
    ASSERT_EQ(sent.size(), 4u);
    // Entries 0 and 1 are the two reads. The name ABC goes out as AB followed by the channel
    // number.
    EXPECT_EQ(std::string((const char *)sent[2].data()).substr(0, 11), "FV,AB4,1.5,");
    EXPECT_EQ(std::string((const char *)sent[3].data()).substr(0, 11), "FV,AB5,2.5,");
}

} // namespace
