/* Tests of the alarm messages and logger batches: the 296-byte records as the alarm
 * server's mailslot receives them, the logger codes at the end of a batch, the
 * prefix for the derived-values process, the refusals, and how the peers are
 * found again when they start late or restart.
 * The plant (another process) lays out the processor and logger directories and
 * the channel group, serves "xalarms", "derived" and the loggers' notification
 * mailslots, and records what arrives. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_MESSAGE.h"
#include "VNT_NOTIFY.h"
#include "plant_client.h"

using plant::PlantProcess;
typedef std::vector<uint8_t> Bytes;

namespace {

/* The group "AB": 16 channels, rows of 2 bytes: row 0 for the derived-values
 * process, rows 1..3 for the three loggers. */
constexpr int CHANNELS = 16, ROW_BYTES = 2;
const char *const EVENT = "qd_AB_event";
/* Logger process ids that no Wine process has; their mailslots are the plant's. */
const DWORD LOGGER_PID[3] = {61001, 61002, 61003};
/* Processor records: "ALARM" first, "DERIVED" second; running flag at 37, pid at 40. */
constexpr int DP_ALARM = 132, DP_DERIVED = 132 + 60, DP_RUNNING = 37, DP_PID = 40;

std::string logger_slot(int i) { return "qd_" + std::to_string(LOGGER_PID[i]) + ".slt"; }

uint16_t u16(const Bytes &b, int at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
uint32_t u32(const Bytes &b, int at) { return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; }
std::string text(const Bytes &b, int at, int width) { return std::string((const char *)&b[at], strnlen((const char *)&b[at], width)); }

uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

/* An AlarmMessage as the alarm server reads it, by byte offsets. */
struct Record {
    std::string prefix;
    uint16_t channel, delay, pad;
    uint32_t flags, value;
    std::string computer, user, text;
    uint32_t mark;
    bool zero_tails; /* every byte after each text's NUL is zero */
};

Record parse(const Bytes &b)
{
    Record r;
    EXPECT_EQ(b.size(), 296u);
    if (b.size() != 296)
        return Record();
    r.prefix = text(b, 0, 2);
    r.channel = u16(b, 2);
    r.delay = u16(b, 4);
    r.pad = u16(b, 6);
    r.flags = u32(b, 8);
    r.value = u32(b, 12);
    r.computer = text(b, 16, 16);
    r.user = text(b, 32, 33);
    r.text = text(b, 65, 227);
    r.mark = u32(b, 292);
    r.zero_tails = true;
    const int fields[][2] = {{16, 16}, {32, 33}, {65, 227}};
    for (const auto &f : fields)
        for (int i = f[0] + (int)strnlen((const char *)&b[f[0]], f[1]); i < f[0] + f[1]; i++)
            r.zero_tails = r.zero_tails && b[i] == 0;
    return r;
}

plant::DatprocEntry datproc(const char *name, const char *prefix, uint8_t running = 1, int32_t pid = 0)
{
    plant::DatprocEntry d;
    d.name = name;
    d.print_name = name;
    d.prefix = prefix;
    d.running = running;
    d.pid = pid;
    return d;
}

class Messages : public ::testing::Test {
protected:
    PlantProcess p;
    ChannelPrefix ab = {{'A', 'B'}};

    /* rows: event rows of the group, 1 + the loggers the event section holds. */
    void build(int rows = 4, uint8_t alarm_running = 1, uint8_t derived_running = 1)
    {
        p.create_datprocs({datproc("ALARM", "AL", alarm_running), datproc("DERIVED", "DV", derived_running, 7001)});
        std::vector<plant::LoggerEntry> loggers;
        for (int i = 0; i < 3; i++) {
            plant::LoggerEntry l;
            l.type_name = "trend";
            l.name = "logger" + std::to_string(i);
            l.active = i < 2; /* the third is inactive */
            l.pid = (int32_t)LOGGER_PID[i];
            loggers.push_back(l);
            p.serve_mailslot(logger_slot(i));
        }
        p.create_loggers(loggers);
        plant::ChannelGroupLayout g;
        g.prefix = "AB";
        g.count = CHANNELS;
        g.event_rows = rows;
        p.create_channel_group(g);
        p.serve_mailslot(MSG_ALARM_MAILSLOT);
        p.serve_mailslot(MSG_DERIVED_MAILSLOT);
    }
    ChannelDataHeader *header()
    {
        ChannelDataHeader *h = secdir_data_header(&ab);
        EXPECT_NE(h, nullptr);
        return h;
    }
    void follow(int row, int channel)
    {
        int at = 128 + row * ROW_BYTES + channel / 8;
        Bytes b = p.read(EVENT, at, 1);
        b[0] |= (uint8_t)(0x80 >> (channel & 7));
        p.write(EVENT, at, b);
    }
    std::vector<Record> alarms()
    {
        std::vector<Record> out;
        for (const Bytes &b : p.settled_messages(MSG_ALARM_MAILSLOT))
            out.push_back(parse(b));
        return out;
    }
    std::vector<uint32_t> codes(int logger) { return p.settled_codes(logger_slot(logger)); }
    std::vector<Bytes> derived() { return p.settled_messages(MSG_DERIVED_MAILSLOT); }
};

/* ---- records ------------------------------------------------------------------------- */

/* Kinds 0 and 1 take the side from 0x4 and validity into bit 15 of the channel;
 * kinds 4 and 5 take the side from 0x200 and leave bit 15 alone; only a raised
 * alarm carries delay and drive common, only raised ones a priority. */
TEST_F(Messages, AlarmAndWarningRecordsCarryKindSideAndSettings)
{
    build();
    enum Op { RAISED, CLEARED, WARN_RAISED, WARN_CLEARED };
    const float v = 101.5f;
    struct Case {
        Op op;
        int channel;
        uint32_t status;
        int drive_common;
        uint8_t priority;
        uint16_t delay;
        const float *value;
        uint16_t want_channel, want_delay;
        uint32_t want_flags, want_value;
    } cases[] = {
        {RAISED, 2, 0x884, 1, 7, 10, &v, 3, 10, 0x8 | 0x10 | 0x20 | 7u << 7, bits(v)},
        {RAISED, 0, 0x820, 0, 200, 0, nullptr, 1 | 0x8000, 0, 200u << 7, 0x7FFFFFFF},
        {RAISED, 4, 0xA80, 0, 1, 5, &v, 5, 5, 0x8 | 1u << 7, bits(v)}, /* 0x200 is no alarm side */
        {CLEARED, 15, 0x8A4, 0, 0, 0, &v, 16 | 0x8000, 0, 1 | 0x8 | 0x10, bits(v)},
        {WARN_RAISED, 1, 0x6A0, 0, 5, 0, &v, 2, 0, 4 | 0x8 | 0x10 | 5u << 7, bits(v)},
        {WARN_RAISED, 1, 0x404, 0, 9, 0, nullptr, 2, 0, 4 | 9u << 7, 0x7FFFFFFF},
        {WARN_CLEARED, 3, 0x480, 0, 0, 0, &v, 4, 0, 5 | 0x8, bits(v)},
    };
    const std::string computer = "COMPUTER-NAME-TOO-LONG", user(40, 'u');
    ASSERT_EQ(msg_batch_begin(header()), 0);
    for (const Case &c : cases) {
        int r = -1;
        switch (c.op) {
        case RAISED:
            r = msg_alarm_raised(c.channel, &c.status, c.drive_common, c.priority, c.delay, computer.c_str(),
                                 user.c_str(), c.value);
            break;
        case CLEARED: r = msg_alarm_cleared(c.channel, &c.status, computer.c_str(), user.c_str(), c.value); break;
        case WARN_RAISED:
            r = msg_warning_raised(c.channel, &c.status, c.priority, computer.c_str(), user.c_str(), c.value);
            break;
        case WARN_CLEARED: r = msg_warning_cleared(c.channel, &c.status, computer.c_str(), user.c_str(), c.value); break;
        }
        EXPECT_EQ(r, 0);
    }
    ASSERT_EQ(msg_batch_end(), 0);
    std::vector<Record> got = alarms();
    ASSERT_EQ(got.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(got[i].prefix, "AB");
        EXPECT_EQ(got[i].channel, cases[i].want_channel);
        EXPECT_EQ(got[i].delay, cases[i].want_delay);
        EXPECT_EQ(got[i].pad, 0);
        EXPECT_EQ(got[i].flags, cases[i].want_flags);
        EXPECT_EQ(got[i].value, cases[i].want_value);
        EXPECT_EQ(got[i].computer, computer.substr(0, 15));
        EXPECT_EQ(got[i].user, user.substr(0, 32));
        EXPECT_EQ(got[i].text, "");
        EXPECT_EQ(got[i].mark, 0u);
        EXPECT_TRUE(got[i].zero_tails);
    }
}

TEST_F(Messages, LocalTwinsTakeTheSystemsNamesAndNoValue)
{
    build();
    char computer[16] = "", user[300] = "";
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size));
    const uint32_t status = 0x884;
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_alarm_raised_nodelay_local(6, &status, 1, 3), 0);
    EXPECT_EQ(msg_warning_cleared_local(6, &status), 0);
    msg_general_local();
    ASSERT_EQ(msg_batch_end(), 0);
    std::vector<Record> got = alarms();
    ASSERT_EQ(got.size(), 3u);
    for (const Record &r : got) {
        EXPECT_EQ(r.computer, computer);
        EXPECT_EQ(r.user, std::string(user).substr(0, 32));
    }
    EXPECT_EQ(got[0].flags, 0x8 | 0x10 | 0x20 | 3u << 7);
    EXPECT_EQ(got[0].delay, 0);
    EXPECT_EQ(got[0].value, 0x7FFFFFFFu);
    EXPECT_EQ(got[1].flags, 5u | 0x8);
    EXPECT_EQ(got[2].prefix, "  ");
    EXPECT_EQ(got[2].flags, 3u);
}

/* Kinds 2, 3, 6, 7 and the marked value name their channel themselves; the marked
 * value goes out only within a batch, with the channel as given. */
TEST_F(Messages, OtherKindsNameTheirChannel)
{
    build();
    const ChannelPrefix cd = {{'C', 'D'}};
    const std::string long_text(300, 't');
    const uint32_t status = 0x884;
    const float v = -3.25f;

    msg_channel_text(&cd, 42, "pc", "op", long_text.c_str());
    msg_general("pc", "op");
    EXPECT_EQ(msg_channel_kind6(&cd, 7, "pc", "op"), 0);
    EXPECT_EQ(msg_channel_kind7(&cd, 65535, "pc", "op"), 0);
    EXPECT_EQ(msg_marked_value(5, &status, "pc", "op", &v), 0); /* no batch: nothing */
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_marked_value(5, &status, "pc", "op", &v), 0);
    ASSERT_EQ(msg_batch_end(), 0);

    struct Want {
        const char *prefix;
        uint16_t channel;
        uint32_t flags, value, mark;
        size_t text;
    } want[] = {
        {"CD", 42, 2, 0x7FFFFFFF, 0, 226},
        {"  ", 0, 3, 0x7FFFFFFF, 0, 0},
        {"CD", 7, 6, 0x7FFFFFFF, 0, 0},
        {"CD", 65535, 7, 0x7FFFFFFF, 0, 0},
        {"AB", 5, 0x8, bits(v), 1, 0},
    };
    std::vector<Record> got = alarms();
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(got[i].prefix, want[i].prefix);
        EXPECT_EQ(got[i].channel, want[i].channel);
        EXPECT_EQ(got[i].flags, want[i].flags);
        EXPECT_EQ(got[i].value, want[i].value);
        EXPECT_EQ(got[i].mark, want[i].mark);
        EXPECT_EQ(got[i].text, long_text.substr(0, want[i].text));
        EXPECT_EQ(got[i].computer, "pc");
        EXPECT_EQ(got[i].user, "op");
        EXPECT_TRUE(got[i].zero_tails);
    }
}

TEST_F(Messages, RefusedWithoutBatchAndForChannelsOutOfRange)
{
    build();
    const uint32_t status = 0x884;
    auto all = [&](int channel) {
        std::vector<int> r;
        r.push_back(msg_event_on(channel));
        r.push_back(msg_event_off(channel));
        r.push_back(msg_sig_change(channel));
        r.push_back(msg_alarm_raised(channel, &status, 0, 1, 0, "pc", "op", nullptr));
        r.push_back(msg_alarm_cleared(channel, &status, "pc", "op", nullptr));
        r.push_back(msg_warning_raised(channel, &status, 1, "pc", "op", nullptr));
        r.push_back(msg_warning_cleared(channel, &status, "pc", "op", nullptr));
        return r;
    };
    const std::vector<int> refused(7, -1);
    follow(0, 0);
    follow(1, 0);
    EXPECT_EQ(all(0), refused);
    EXPECT_EQ(msg_mark_derived(0), 0);
    EXPECT_EQ(msg_batch_end(), -1);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(all(CHANNELS), refused);
    EXPECT_EQ(all(-1), refused);
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_TRUE(alarms().empty());
    EXPECT_TRUE(codes(0).empty());
    EXPECT_TRUE(derived().empty());
}

/* ---- logger codes and the derived-values process ----------------------------------------- */

/* Logger 0 follows channels 0 and 1, logger 1 channel 1, logger 2 (inactive)
 * channel 0. Each row is one batch and the codes each logger then receives. */
TEST_F(Messages, LoggerCodesCountEventsBegunMinusEndedAndSignificantChanges)
{
    build();
    follow(1, 0);
    follow(1, 1);
    follow(2, 1);
    follow(3, 0);
    enum { ON, OFF, SIG };
    struct Batch {
        std::vector<std::pair<int, int>> steps; /* (what, channel) */
        std::vector<uint32_t> codes[3];
    } batches[] = {
        {{{ON, 0}, {OFF, 0}}, {{}, {}, {}}},
        {{{OFF, 1}, {OFF, 1}, {SIG, 1}}, {{0x80030D40u - 2}, {0x80030D40u - 2}, {}}},
        {{{OFF, 0}}, {{199999u}, {}, {}}},
        {{{ON, 0}, {ON, 0}, {SIG, 5}}, {{200002u}, {}, {}}},
        {{{SIG, 0}}, {{0x80030D40u}, {}, {}}},
        {{}, {{}, {}, {}}}, /* the inactive logger's counts went with its batch */
    };
    for (size_t k = 0; k < sizeof batches / sizeof batches[0]; k++) {
        SCOPED_TRACE("batch " + std::to_string(k));
        ASSERT_EQ(msg_batch_begin(header()), 0);
        for (auto &s : batches[k].steps)
            EXPECT_EQ(s.first == ON ? msg_event_on(s.second) : s.first == OFF ? msg_event_off(s.second)
                                                                              : msg_sig_change(s.second),
                      0);
        ASSERT_EQ(msg_batch_end(), 0);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(codes(i), batches[k].codes[i]) << "logger " << i;
    }
    EXPECT_TRUE(derived().empty());
}

/* Alarms and events of a followed channel mark the batch; significant changes
 * and unfollowed channels do not. */
TEST_F(Messages, DerivedGetsThePrefixOfABatchThatChangedAFollowedChannel)
{
    build();
    follow(0, 3);
    const uint32_t status = 0x884;
    struct Case {
        int channel;
        int what; /* 0 alarm raised, 1 alarm cleared, 2 event on, 3 significant change, 4 warning raised */
        bool marks;
    } cases[] = {{3, 0, true}, {3, 1, true}, {3, 2, true}, {3, 3, false}, {3, 4, false}, {2, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " step " + std::to_string(c.what));
        ASSERT_EQ(msg_batch_begin(header()), 0);
        switch (c.what) {
        case 0: msg_alarm_raised(c.channel, &status, 0, 1, 0, "pc", "op", nullptr); break;
        case 1: msg_alarm_cleared(c.channel, &status, "pc", "op", nullptr); break;
        case 2: msg_event_on(c.channel); break;
        case 3: msg_sig_change(c.channel); break;
        case 4: msg_warning_raised(c.channel, &status, 1, "pc", "op", nullptr); break;
        }
        ASSERT_EQ(msg_batch_end(), 0);
        std::vector<Bytes> got = derived();
        if (c.marks) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], Bytes({'A', 'B'}));
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_mark_derived(3), 1);
    EXPECT_EQ(msg_mark_derived(2), 0);
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(derived().size(), 1u);
}

/* The derived-values process that was not running at the first marked batch, and
 * the one that restarts under a new process id, get the prefix of later ones. */
TEST_F(Messages, DerivedIsFoundWhenItStartsLaterOrRestarts)
{
    build(4, 1, 0);
    follow(0, 1);
    auto marked_batch = [&] {
        ASSERT_EQ(msg_batch_begin(header()), 0);
        msg_event_on(1);
        ASSERT_EQ(msg_batch_end(), 0);
    };
    marked_batch();
    EXPECT_TRUE(derived().empty());
    p.write("qd_datproc", DP_DERIVED + DP_RUNNING, {1});
    marked_batch();
    EXPECT_EQ(derived().size(), 1u);

    /* Restarted: the old mailslot is let go at the first batch that sees the new
     * process id (Wine keeps a mailslot alive for its writers, so the new process
     * can make its own only then). */
    p.stop_mailslot(MSG_DERIVED_MAILSLOT);
    p.write_u32("qd_datproc", DP_DERIVED + DP_PID, 7002);
    marked_batch();
    p.serve_mailslot(MSG_DERIVED_MAILSLOT);
    marked_batch();
    EXPECT_EQ(derived().size(), 1u);
}

/* A derived-values process that runs without its mailslot yet costs the batch no
 * wait: a wait would open the delivery gate that the caller holds closed. */
TEST_F(Messages, BatchEndNeverWaitsForTheDerivedProcess)
{
    build();
    p.stop_mailslot(MSG_DERIVED_MAILSLOT);
    follow(0, 1);
    static volatile LONG delivered;
    delivered = 0;
    notify_install([](int) { InterlockedIncrement(&delivered); });
    ASSERT_EQ(errno, 0);
    ASSERT_EQ(notify_block(1), 0);
    p.send_code(GetCurrentProcessId(), 300);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    msg_event_on(1);
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(delivered, 0);
    ASSERT_EQ(notify_block(0), 0);
    for (int i = 0; i < 500 && !delivered; i++)
        Sleep(10);
    EXPECT_EQ(delivered, 1); /* the code was there to be delivered */
    notify_uninstall();

    p.serve_mailslot(MSG_DERIVED_MAILSLOT);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    msg_event_on(1);
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(derived().size(), 1u);
}

/* ---- peers that go and come back --------------------------------------------------------------- */

/* An alarm server that runs before its mailslot exists is asked again at the next
 * message; one that restarts (the processor record shows another process id) is
 * let go and found again. */
/* Within one batch a failed lookup of the alarm server is not made again (10 000
 * alarms without a server would otherwise cost 10 000 lookups); the next batch
 * looks again and reaches a server that has started or restarted meanwhile. */
TEST_F(Messages, AlarmServerIsReachedAgainAfterARestart)
{
    build();
    p.stop_mailslot(MSG_ALARM_MAILSLOT);
    const uint32_t status = 0x884;
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_alarm_raised(0, &status, 0, 1, 0, "pc", "op", nullptr), 0); /* dropped */
    p.serve_mailslot(MSG_ALARM_MAILSLOT);
    EXPECT_EQ(msg_alarm_raised(1, &status, 0, 1, 0, "pc", "op", nullptr), 0); /* not looked up again */
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(alarms().size(), 0u);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_alarm_raised(2, &status, 0, 1, 0, "pc", "op", nullptr), 0);
    ASSERT_EQ(msg_batch_end(), 0);
    std::vector<Record> got = alarms();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].channel, 3);

    /* A restart under another process id: the kept handle is let go. */
    p.stop_mailslot(MSG_ALARM_MAILSLOT);
    p.write_u32("qd_datproc", DP_ALARM + DP_PID, 7003);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_alarm_cleared(3, &status, "pc", "op", nullptr), 0); /* nobody there yet */
    ASSERT_EQ(msg_batch_end(), 0);
    p.serve_mailslot(MSG_ALARM_MAILSLOT);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_alarm_cleared(4, &status, "pc", "op", nullptr), 0);
    EXPECT_EQ(msg_warning_raised(5, &status, 1, "pc", "op", nullptr), 0);

    /* Stopped: dropped without an error, also through a handle still kept. */
    p.write("qd_datproc", DP_ALARM + DP_RUNNING, {0});
    EXPECT_EQ(msg_alarm_raised(6, &status, 0, 1, 0, "pc", "op", nullptr), 0);
    ASSERT_EQ(msg_batch_end(), 0);
    got = alarms();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, 5);
    EXPECT_EQ(got[1].channel, 6);
}

/* Every kind reports a write that failed. The write fails on a handle that is no
 * longer valid (the handle is closed under the module, as a broken peer leaves
 * it), and the alarm server is gone, so looking it up again finds nobody. */
TEST_F(Messages, EveryAlarmAndWarningReportsAFailedWrite)
{
    build();
    const uint32_t status = 0x884;
    enum { RAISED, CLEARED, WARN_RAISED, WARN_CLEARED };
    for (int kind : {RAISED, CLEARED, WARN_RAISED, WARN_CLEARED}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        /* A batch each: the failed lookup stands for the rest of its batch. */
        ASSERT_EQ(msg_batch_begin(header()), 0);
        ASSERT_EQ(msg_alarm_raised(0, &status, 0, 1, 0, "pc", "op", nullptr), 0);
        ASSERT_EQ(alarms().size(), 1u);
        p.stop_mailslot(MSG_ALARM_MAILSLOT);
        HANDLE kept = msg_alarm_slot();
        ASSERT_NE(kept, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(CloseHandle(kept));
        int r = kind == RAISED    ? msg_alarm_raised(1, &status, 0, 1, 0, "pc", "op", nullptr)
                : kind == CLEARED ? msg_alarm_cleared(1, &status, "pc", "op", nullptr)
                : kind == WARN_RAISED ? msg_warning_raised(1, &status, 1, "pc", "op", nullptr)
                                      : msg_warning_cleared(1, &status, "pc", "op", nullptr);
        EXPECT_EQ(r, -1);
        ASSERT_EQ(msg_batch_end(), 0);
        p.serve_mailslot(MSG_ALARM_MAILSLOT);
    }
}

/* A write that fails on a running server's mailslot is made again on a fresh
 * handle, so the record is not lost. */
TEST_F(Messages, AFailedWriteIsMadeAgainOnAFreshHandle)
{
    build();
    const uint32_t status = 0x884;
    ASSERT_EQ(msg_batch_begin(header()), 0);
    ASSERT_EQ(msg_alarm_raised(0, &status, 0, 1, 0, "pc", "op", nullptr), 0);
    ASSERT_TRUE(CloseHandle(msg_alarm_slot()));
    EXPECT_EQ(msg_alarm_cleared(1, &status, "pc", "op", nullptr), 0);
    ASSERT_EQ(msg_batch_end(), 0);
    std::vector<Record> got = alarms();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].channel, 2);
    EXPECT_EQ(got[1].flags & 7, 1u);
}

/* ---- the batch's own bounds ------------------------------------------------------------------ */

/* The event section holds rows for the derived-values process and one logger;
 * the bytes after it (the section's waiter table) are no logger's row. */
TEST_F(Messages, LoggerRowsBeyondTheEventSectionAreSkipped)
{
    build(2);
    follow(1, 0);
    p.write(EVENT, 128 + 2 * ROW_BYTES, {0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_event_on(0), 0);
    EXPECT_EQ(msg_sig_change(0), 0);
    ASSERT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(codes(0), std::vector<uint32_t>({0x80030D41u}));
    EXPECT_TRUE(codes(1).empty());
}

/* A second begin would lose the first batch's counts and unlock its section
 * early; a lock that cannot be taken opens no batch at all. */
TEST_F(Messages, OneBatchAtATimeAndNoneWithoutItsLock)
{
    build();
    follow(1, 0);
    ASSERT_EQ(msg_batch_begin(header()), 0);
    EXPECT_EQ(msg_event_on(0), 0);
    EXPECT_EQ(msg_batch_begin(header()), -1);
    EXPECT_EQ(msg_event_on(0), 0);
    EXPECT_EQ(p.read_u16(EVENT, 110), (uint16_t)(GetCurrentProcessId() & 0xFFFF)); /* still ours */
    EXPECT_EQ(msg_batch_end(), 0);
    EXPECT_EQ(msg_batch_end(), -1);
    EXPECT_EQ(codes(0), std::vector<uint32_t>({200002u}));
    EXPECT_EQ(p.read_u16(EVENT, 110), 0);

    p.write(EVENT, 0, {0, 0}); /* no magic: the lock is refused */
    EXPECT_EQ(msg_batch_begin(header()), -1);
    EXPECT_EQ(msg_event_on(0), -1);
    EXPECT_EQ(msg_batch_end(), -1);
    EXPECT_TRUE(codes(0).empty());
}

TEST_F(Messages, GroupWithoutEventSectionHasNoBatch)
{
    build();
    /* A data section whose group has no "_event" section. */
    const ChannelPrefix zz = {{'Z', 'Z'}};
    p.create_section("qd_ZZ", 20 + 8 * 8, plant::Layout::Nt);
    p.write("qd_ZZ", 128, {'Z', 'Z', 8, 0, 8, 0});
    ChannelDataHeader *h = secdir_data_header(&zz);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(msg_batch_begin(h), -1);
    EXPECT_EQ(msg_event_on(0), -1);
    EXPECT_EQ(msg_batch_end(), -1);
}

} // namespace
