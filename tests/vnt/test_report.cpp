/* Tests of the error slots: registering in the error section of either layout,
 * posting with its deduplication and cut, clearing, the notifications that wake the
 * section's readers, the data-area bound of every write and the caller's errno;
 * and the process's channel on the "SYSER" pseudo-device: finding it by its
 * channel name, seeding the message from it, copying posts into its texts and
 * time stamp, and the bounds on the channel number.
 * The plant (another process) creates "qd_errors", the processor and logger
 * directories and the "SYSER" group, and reads them back by their byte offsets. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_REPORT.h"
#include "plant_client.h"

using plant::PlantProcess;

namespace {

/* The pending count of waiter slot 1: notifying with slot 0 raises it when nobody waits. */
int pending_notifications(PlantProcess &p, const std::string &section)
{
    return p.read_u16(section, p.waiter_slot_offset(section, 1, true) + 6);
}

std::string c_text(const std::vector<uint8_t> &bytes)
{
    return std::string((const char *)bytes.data(), strnlen((const char *)bytes.data(), bytes.size()));
}

/* The plant's error section and its entries by offset: legacy entries of 57 bytes
 * (name 25 at 1, message 30 at 26), current entries of 386 bytes after N legacy
 * ones (name 130 at 1, message 254 at 131). */
class ErrorSection {
public:
    ErrorSection(PlantProcess &p, int entries, bool legacy) : p_(p), entries_(entries), legacy_(legacy)
    {
        p_.create_errors(entries, legacy);
        length_ = legacy ? 57 * entries : 4 + 443 * entries;
    }
    int entry(int i) const { return legacy_ ? 132 + 57 * i : 132 + 57 * entries_ + 386 * i; }
    int message_offset() const { return legacy_ ? 26 : 131; }
    int name_width() const { return legacy_ ? 25 : 130; }
    int length() const { return length_; }

    void put(int i, uint8_t type, const std::string &name, const std::string &message = "")
    {
        std::vector<uint8_t> bytes(1, type);
        bytes.insert(bytes.end(), name.begin(), name.end());
        bytes.resize(message_offset(), 0);
        bytes.insert(bytes.end(), message.begin(), message.end());
        bytes.push_back(0);
        p_.write("qd_errors", entry(i), bytes);
    }
    uint8_t type(int i) { return p_.read("qd_errors", entry(i), 1)[0]; }
    std::string name(int i) { return text(entry(i) + 1, name_width()); }
    std::string message(int i) { return text(entry(i) + message_offset(), legacy_ ? 30 : 254); }
    int notifications() { return pending_notifications(p_, "qd_errors"); }

private:
    std::string text(int offset, int width) { return c_text(p_.read("qd_errors", offset, width)); }
    PlantProcess &p_;
    int entries_;
    bool legacy_;
    int length_;
};

class ReportLayouts : public ::testing::TestWithParam<bool> {};

std::string letters(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += (char)('a' + i % 26);
    return s;
}

/* The "SYSER" processor's digital channel group "SY", by the offsets of its
 * sections: configuration records of 216 bytes from 128, with the tag in pieces at
 * 0 (8), 138 (4), 158 (3), the description at 8 (16) and 142 (16), HighStateText
 * at 32, LowStateText at 64, AlarmPriority at 96 and AlarmText at 97; status words
 * from 148 of the data section, whose header has its time stamp at 128 + 12. */
const char *const SY_DATA = "qd_SY";
const char *const SY_CONF = "qd_SY_conf";
constexpr int REC_FIRST = 128, REC_SIZE = 216, REC_TYPE = 24, REC_FLAGS = 28;
constexpr int TAG1 = 0, TAG2 = 138, TAG3 = 158, DESC1 = 8, DESC2 = 142;
constexpr int HIGH_TEXT = 32, LOW_TEXT = 64, ALARM_PRIORITY = 96, ALARM_TEXT = 97, STATE_WIDTH = 32;
constexpr int STATUS_FIRST = 148, STAMP = 128 + 12, HEADER_COUNT = 128 + 4;

plant::DatprocEntry datproc(const char *name, const char *prefix)
{
    plant::DatprocEntry d;
    d.name = name;
    d.print_name = std::string("print ") + name;
    d.prefix = prefix;
    return d;
}

plant::LoggerEntry logger(const char *type_name, const char *name)
{
    plant::LoggerEntry l;
    l.type_name = type_name;
    l.name = name;
    return l;
}

std::vector<uint8_t> padded(const std::string &text, int width)
{
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.resize(width, 0);
    return bytes;
}

class SyserGroup {
public:
    explicit SyserGroup(PlantProcess &p) : p_(p) {}

    /* "ALARM" first, so that the lookup has to find "SYSER" by its name. */
    void processors(const char *syser_prefix = "SY")
    {
        p_.create_datprocs({datproc("ALARM", "AL"), datproc("SYSER", syser_prefix)});
    }
    void create(int channels)
    {
        plant::ChannelGroupLayout g;
        g.prefix = "SY";
        g.kind = 3; /* the server's "SYSER" channels are digital outputs */
        g.count = channels;
        p_.create_channel_group(g);
    }
    /* Sections of their own sizes, to hold fewer status words or records than the
     * header's count. */
    void create_data(int status_words, int count)
    {
        p_.create_section(SY_DATA, 20 + 4 * status_words, plant::Layout::Nt);
        p_.write(SY_DATA, 128, {'S', 'Y', 4, 0});
        p_.write_u16(SY_DATA, HEADER_COUNT, (uint16_t)count);
    }
    void create_conf(int records) { p_.create_section(SY_CONF, REC_SIZE * records, plant::Layout::Nt); }

    static int record(int i) { return REC_FIRST + REC_SIZE * i; }
    void put(int i, int offset, int width, const std::string &text)
    {
        p_.write(SY_CONF, record(i) + offset, padded(text, width));
    }
    /* The tag and the description in their pieces, as the server stores them. */
    void describe(int i, const std::string &tag, const std::string &description)
    {
        std::string t = tag + std::string(15, '\0'), d = description + std::string(32, '\0');
        p_.write(SY_CONF, record(i) + REC_TYPE, {3});
        put(i, TAG1, 8, t.substr(0, 8));
        put(i, TAG2, 4, t.substr(8, 4));
        put(i, TAG3, 3, t.substr(12, 3));
        put(i, DESC1, 16, d.substr(0, 16));
        put(i, DESC2, 16, d.substr(16, 16));
    }
    std::vector<uint8_t> raw(int i, int offset, int width) { return p_.read(SY_CONF, record(i) + offset, width); }
    std::string high_text(int i) { return c_text(raw(i, HIGH_TEXT, STATE_WIDTH)); }
    std::string alarm_text(int i) { return c_text(raw(i, ALARM_TEXT, STATE_WIDTH)); }
    void status(int i, uint32_t word) { p_.write_u32(SY_DATA, STATUS_FIRST + 4 * i, word); }
    uint32_t status(int i) { return p_.read_u32(SY_DATA, STATUS_FIRST + 4 * i); }
    void flags(int i, uint32_t flags) { p_.write_u32(SY_CONF, record(i) + REC_FLAGS, flags); }
    int32_t stamp_seconds() { return (int32_t)p_.read_u32(SY_DATA, STAMP); }
    int stamp_milliseconds() { return (int16_t)p_.read_u16(SY_DATA, STAMP + 4); }
    int notifications() { return pending_notifications(p_, SY_CONF); }

private:
    PlantProcess &p_;
};

/* Local wall-clock time as seconds since 1970, counted as if it were UTC. */
int64_t local_seconds_now()
{
    SYSTEMTIME local;
    FILETIME ft;
    GetLocalTime(&local);
    if (!SystemTimeToFileTime(&local, &ft))
        ADD_FAILURE() << "SystemTimeToFileTime failed with error " << GetLastError();
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return (int64_t)((t.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

struct ChannelText {
    const char *tag, *description;
};

struct NameCase {
    int type;
    const char *name;
    int channel; /* the channel the process must find */
};

/* Makes the group with these channels, then registers each case's process, posts a
 * text of its own and checks that its channel, and no other, took the text. */
void expect_channels(SyserGroup &g, const std::vector<ChannelText> &channels, const std::vector<NameCase> &cases)
{
    const int count = (int)channels.size();
    g.create(count);
    for (int i = 0; i < count; i++)
        g.describe(i, channels[i].tag, channels[i].description);
    std::vector<std::string> shown(count);
    for (size_t k = 0; k < cases.size(); k++) {
        const std::string text = "CAN'T GO ON " + std::to_string(k);
        report_register(cases[k].type, cases[k].name);
        report_message("%s", text.c_str());
        shown[cases[k].channel] = text;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(g.high_text(i), shown[i]) << "type " << cases[k].type << " '" << cases[k].name << "', channel " << i;
    }
}

} // namespace

/* The entry registered under the type and name comes first; only without one is a
 * free entry taken: the first one of the current table, the last one of the legacy
 * table. Legacy: 5 x 57 bytes hold 4 entries after the count. */
TEST_P(ReportLayouts, RegisterTakesTheMatchingEntryBeforeAFreeOne)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 5, legacy);
    e.put(1, ERROR_SOURCE_LOGGER, "Driver");
    e.put(3, ERROR_SOURCE_DRIVER, "DRIVER", "OLD MESSAGE");

    report_register(ERROR_SOURCE_DRIVER, "driver");
    EXPECT_EQ(e.type(3), ERROR_SOURCE_DRIVER);
    EXPECT_EQ(e.name(3), "driver");
    EXPECT_EQ(e.message(3), "");
    EXPECT_STREQ(report_current_message(), "");
    EXPECT_EQ(e.name(2), "");

    /* The same name under another type is another process. */
    report_register(ERROR_SOURCE_EXPORT, "Driver");
    const int taken = legacy ? 2 : 0;
    EXPECT_EQ(e.type(taken), ERROR_SOURCE_EXPORT);
    EXPECT_EQ(e.name(taken), "Driver");
    EXPECT_EQ(e.name(legacy ? 0 : 2), "");
    EXPECT_EQ(e.name(3), "driver");

    /* Names are cut to their field; the cut name finds its entry again. */
    const std::string long_name = letters(200);
    const size_t kept = legacy ? 24 : 129;
    report_register(ERROR_SOURCE_DRIVER, long_name.c_str());
    const int long_entry = legacy ? 0 : 2;
    EXPECT_EQ(e.name(long_entry), long_name.substr(0, kept));
    report_message("CAN'T READ");
    report_register(ERROR_SOURCE_DRIVER, long_name.c_str());
    EXPECT_EQ(e.message(long_entry), "");
}

TEST_P(ReportLayouts, PostWritesOnceAndCutsAsStoringDoes)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 3, legacy);
    report_register(ERROR_SOURCE_DRIVER, "LS340-1");
    const int mine = legacy ? 1 : 0; /* legacy: the last free one of the two that fit */
    ASSERT_EQ(e.name(mine), "LS340-1");
    int notified = e.notifications();

    report_message("CAN'T OPEN %s", "COM1");
    EXPECT_EQ(e.message(mine), "CAN'T OPEN COM1");
    EXPECT_EQ(e.notifications(), ++notified);
    report_message("can't open com1"); /* the same text in another case */
    report_message("CAN'T OPEN %s", "COM1");
    EXPECT_EQ(e.message(mine), "CAN'T OPEN COM1");
    EXPECT_EQ(e.notifications(), notified);
    EXPECT_STREQ(report_current_message(), "CAN'T OPEN COM1");

    /* A long text is stored cut and is the same message when it comes again, also
     * when it differs only after the cut. */
    const std::string text = letters(100);
    const size_t kept = legacy ? LEGACY_ERROR_MESSAGE_MAX : ERROR_MESSAGE_MAX;
    report_message("%s", text.c_str());
    EXPECT_EQ(e.message(mine), text.substr(0, kept));
    EXPECT_EQ(e.notifications(), ++notified);
    report_message("%s", text.c_str());
    report_message("%s!", text.substr(0, kept).c_str());
    EXPECT_EQ(e.notifications(), notified);
    EXPECT_EQ(e.message(mine), text.substr(0, kept));

    /* Texts of the caller's own go through "%s": a '%' in them is kept. */
    report_message("%s", "50% DONE");
    EXPECT_EQ(e.message(mine), "50% DONE");
    EXPECT_EQ(e.notifications(), ++notified);
    EXPECT_EQ(e.message(1 - mine), "");
}

TEST_P(ReportLayouts, EmptyPostAndClearEmptyTheMessageOnce)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 2, legacy);
    e.put(1, ERROR_SOURCE_LOGGER, "trend", "NEIGHBOUR");
    report_register(ERROR_SOURCE_DRIVER, "drv");
    int notified = e.notifications();

    report_message("CAN'T CONNECT");
    ++notified;
    report_message("%s", "");
    EXPECT_EQ(e.message(0), "");
    EXPECT_EQ(e.notifications(), ++notified);
    report_message("");
    report_clear();
    EXPECT_EQ(e.notifications(), notified);

    report_message("CAN'T CONNECT");
    ++notified;
    legacy ? report_clear_legacy() : report_clear();
    EXPECT_EQ(e.message(0), "");
    EXPECT_EQ(e.notifications(), ++notified);
    report_clear();
    EXPECT_EQ(e.notifications(), notified);
    EXPECT_EQ(e.message(1), "NEIGHBOUR");
    EXPECT_EQ(e.name(1), "trend");
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, ReportLayouts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Legacy" : "Current"; });

/* The legacy sizing (57 x count) has no room for the count: the last entry would
 * end 4 bytes past the data area, into the waiter table. It is never taken. */
TEST(ReportBounds, LegacyEntryPastTheDataAreaIsNeverWritten)
{
    PlantProcess p;
    ErrorSection e(p, 4, true);
    for (int i = 0; i < 3; i++)
        e.put(i, ERROR_SOURCE_LOGGER, "logger " + std::to_string(i));
    const int end = 128 + e.length();
    const std::vector<uint8_t> last = p.read("qd_errors", e.entry(3), end - e.entry(3));
    const std::vector<uint8_t> guard = p.read("qd_errors", end, 16);

    EXPECT_EQ(report_register_legacy(ERROR_SOURCE_DRIVER, "drv"), 0);
    EXPECT_EQ(report_current_message(), nullptr);
    report_register(ERROR_SOURCE_DRIVER, "drv");
    report_message("CAN'T OPEN COM1");
    report_clear();
    EXPECT_EQ(report_current_message(), nullptr);
    EXPECT_EQ(p.read("qd_errors", e.entry(3), end - e.entry(3)), last);
    EXPECT_EQ(p.read("qd_errors", end, 16), guard);
}

/* In the current layout the last entry ends exactly at the data end; a count
 * larger than the section holds is walked only as far as the entries that fit. */
TEST(ReportBounds, CurrentWritesStayInsideTheDataArea)
{
    PlantProcess p;
    ErrorSection e(p, 3, false);
    e.put(0, ERROR_SOURCE_LOGGER, "trend");
    e.put(1, ERROR_SOURCE_EXPORT, "export");
    const int end = 128 + e.length();
    ASSERT_EQ(e.entry(2) + 386, end);
    const std::vector<uint8_t> guard = p.read("qd_errors", end, 16);

    report_register(ERROR_SOURCE_DRIVER, letters(200).c_str());
    report_message("%s", letters(120).c_str());
    EXPECT_EQ(e.name(2), letters(129));
    EXPECT_EQ(e.message(2), letters(79));
    EXPECT_EQ(p.read("qd_errors", end, 16), guard);

    p.write_u32("qd_errors", 128, 4);
    report_register(ERROR_SOURCE_DRIVER, "another");
    EXPECT_EQ(report_current_message(), nullptr);
    report_message("CAN'T OPEN COM1");
    EXPECT_EQ(p.read("qd_errors", end, 16), guard);
    EXPECT_EQ(e.message(2), letters(79));
}

TEST(ReportErrno, PostingKeepsErrnoAndLastError)
{
    PlantProcess p;
    /* Without an error section nothing is registered and nothing happens. */
    report_register(ERROR_SOURCE_DRIVER, "drv");
    EXPECT_EQ(report_current_message(), nullptr);
    errno = 1234;
    SetLastError(4321);
    report_message("CAN'T %s", "START");
    report_clear();
    EXPECT_EQ(errno, 1234);

    ErrorSection e(p, 2, false);
    report_register(ERROR_SOURCE_DRIVER, "drv");
    ASSERT_NE(report_current_message(), nullptr);
    const char *texts[] = {"CAN'T START", "can't start", "", "CAN'T STOP"};
    for (const char *text : texts) {
        errno = 1234;
        SetLastError(4321);
        report_message("%s", text);
        EXPECT_EQ(errno, 1234) << text;
        EXPECT_EQ(GetLastError(), 4321u) << text;
    }
    EXPECT_EQ(e.message(0), "CAN'T STOP");
}

/* ---- the "SYSER" channel ----------------------------------------------------------------- */

/* The channel is the one described with the process's channel name: the name
 * itself, a known logger's short name, an export process's "EXP " name; for a
 * channel name of more than 15 characters an export process matches the tag with
 * its first 15 and the description with the rest. Before each right channel lies
 * one that a wrong rule would take. */
TEST(ReportSyser, FindsItsChannelByItsChannelName)
{
    PlantProcess p;
    ErrorSection e(p, 8, false);
    SyserGroup g(p);
    g.processors();
    p.create_loggers({logger("trend", "Trend1"), logger("archv", "hist_export_long"),
                      logger("wendo", "X_AB_CDEFGHIJKLMNOP_QRS_TUV")});
    expect_channels(g,
                    {{"", "LS340-10"},
                     {"", "X_AB_CDEFGHIJKLMNOP_QRS_TUV"},
                     {"", "ls340-1"},
                     {"", "ab_cdefghijklmn_qrs_tuv"},
                     {"", "EXPORT_TO_HISTORIAN1"},
                     {"export_to_histo", "rian1"},
                     {"EXP hist_export", "_LONG"},
                     {"", "CSVEXP"},
                     {"", "plain_logger_without_record"},
                     {"", "unused"}},
                    {{ERROR_SOURCE_DRIVER, "LS340-1", 2},                     /* description, any case */
                     {ERROR_SOURCE_LOGGER, "X_AB_CDEFGHIJKLMNOP_QRS_TUV", 3}, /* the last logger's short name */
                     {ERROR_SOURCE_DRIVER, "X_AB_CDEFGHIJKLMNOP_QRS_TUV", 1}, /* a driver's is not shortened */
                     {ERROR_SOURCE_EXPORT, "EXPORT_TO_HISTORIAN1", 5},        /* tag 15 + description 5 */
                     {ERROR_SOURCE_EXPORT, "hist_export_long", 6},            /* a logger: "EXP " + short name */
                     {ERROR_SOURCE_EXPORT, "csvexp", 7},                      /* 15 or fewer: the description */
                     {ERROR_SOURCE_LOGGER, "plain_logger_without_record", 8}}); /* no logger record */
}

/* A legacy entry's channel is described with its stored name itself: no short
 * name for a logger, no tag for a long export name, the name cut to 24 as stored. */
TEST(ReportSyser, LegacyMatchesTheDescriptionWithTheNameItself)
{
    PlantProcess p;
    ErrorSection e(p, 5, true);
    SyserGroup g(p);
    g.processors();
    p.create_loggers({logger("wendo", "X_AB_CDEFGHIJ_QRS_TUV"), logger("archv", "EXPORT_TO_HISTORIAN1")});
    expect_channels(g,
                    {{"", "AB_CDEFGHIJ    _QRS_TUV"},
                     {"", "x_ab_cdefghij_qrs_tuv"},
                     {"EXPORT_TO_HISTO", "RIAN1"},
                     {"EXP EXPORT_TO_", "HISTORIAN1"},
                     {"", "EXPORT_TO_HISTORIAN1"},
                     {"", "LAKESHORE_340_CONTROLLER_2"},
                     {"", "lakeshore_340_controller"}},
                    {{ERROR_SOURCE_LOGGER, "X_AB_CDEFGHIJ_QRS_TUV", 1},
                     {ERROR_SOURCE_EXPORT, "EXPORT_TO_HISTORIAN1", 4},
                     {ERROR_SOURCE_DRIVER, "LAKESHORE_340_CONTROLLER_2", 6}});
}

/* A channel that still shows 1 (status bit 0) had a message standing when the
 * process last ran: its HighStateText is the new entry's message, cut to what the
 * entry holds, and posting that text again writes nothing anywhere. */
TEST_P(ReportLayouts, RegisteringWhileItsChannelShowsAMessageStartsWithIt)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 3, legacy);
    SyserGroup g(p);
    g.processors();
    g.create(3);
    g.describe(0, "", "other");
    g.describe(1, "", "DRV");
    const std::string standing = "CAN'T CONNECT TO 127.0.0.1:7777!";
    ASSERT_EQ(standing.size(), 32u);
    g.put(1, HIGH_TEXT, STATE_WIDTH, standing);
    g.put(1, ALARM_TEXT, STATE_WIDTH, "EARLIER ALARM");
    g.status(1, 0x101);
    const std::string seeded = standing.substr(0, legacy ? LEGACY_ERROR_MESSAGE_MAX : 32);
    const int mine = legacy ? 1 : 0;

    report_register(ERROR_SOURCE_DRIVER, "drv");
    EXPECT_STREQ(report_current_message(), seeded.c_str());
    EXPECT_EQ(e.message(mine), seeded);
    const int notified = e.notifications(), conf_notified = g.notifications();
    report_message("%s", standing.c_str());
    report_message("can't connect to 127.0.0.1:7777!");
    EXPECT_EQ(e.notifications(), notified);
    EXPECT_EQ(g.notifications(), conf_notified);
    EXPECT_EQ(g.alarm_text(1), "EARLIER ALARM");
    EXPECT_EQ(g.stamp_seconds(), 0);

    /* Only bit 0 says that a message stands. */
    g.status(1, 0x100);
    report_register(ERROR_SOURCE_DRIVER, "drv");
    EXPECT_STREQ(report_current_message(), "");
    EXPECT_EQ(e.message(mine), "");
}

/* A post copies the text as formatted into HighStateText and AlarmText (32 bytes,
 * a NUL only when shorter), notifies the configuration section and stamps the data
 * header with now; the bytes around the fields and the other channels stay, and
 * clearing leaves the texts. */
TEST_P(ReportLayouts, PostCopiesTheTextIntoTheChannelAndStampsTheGroup)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 3, legacy);
    SyserGroup g(p);
    g.processors();
    g.create(3);
    g.describe(0, "", "drv2");
    g.describe(1, "", "Drv");
    g.put(1, LOW_TEXT, STATE_WIDTH, "NORMAL");
    p.write(SY_CONF, SyserGroup::record(1) + ALARM_PRIORITY, {7});
    p.write(SY_CONF, SyserGroup::record(1) + ALARM_TEXT + STATE_WIDTH, {0x5A});
    const std::vector<uint8_t> first = g.raw(0, 0, REC_SIZE), last = g.raw(2, 0, REC_SIZE);
    const int mine = legacy ? 1 : 0;
    report_register(ERROR_SOURCE_DRIVER, "drv");
    int conf_notified = g.notifications();

    const std::string long_text = "CAN'T OPEN COM1: " + letters(23);
    ASSERT_EQ(long_text.size(), 40u);
    const int64_t before = local_seconds_now();
    report_message("%s", long_text.c_str());
    const int64_t after = local_seconds_now();
    EXPECT_EQ(e.message(mine), long_text.substr(0, legacy ? LEGACY_ERROR_MESSAGE_MAX : 40));
    EXPECT_EQ(g.raw(1, HIGH_TEXT, STATE_WIDTH), padded(long_text.substr(0, 32), STATE_WIDTH));
    EXPECT_EQ(g.raw(1, ALARM_TEXT, STATE_WIDTH), padded(long_text.substr(0, 32), STATE_WIDTH));
    EXPECT_EQ(g.notifications(), ++conf_notified);
    EXPECT_GE(g.stamp_seconds(), before - 1);
    EXPECT_LE(g.stamp_seconds(), after + 1);
    EXPECT_GE(g.stamp_milliseconds(), 0);
    EXPECT_LE(g.stamp_milliseconds(), 999);

    report_message("CAN'T READ");
    EXPECT_EQ(g.raw(1, HIGH_TEXT, 11), padded("CAN'T READ", 11));
    EXPECT_EQ(g.raw(1, ALARM_TEXT, 11), padded("CAN'T READ", 11));
    EXPECT_EQ(g.notifications(), ++conf_notified);
    EXPECT_EQ(c_text(g.raw(1, LOW_TEXT, STATE_WIDTH)), "NORMAL");
    EXPECT_EQ(g.raw(1, ALARM_PRIORITY, 1), std::vector<uint8_t>{7});
    EXPECT_EQ(g.raw(1, ALARM_TEXT + STATE_WIDTH, 1), std::vector<uint8_t>{0x5A});
    EXPECT_EQ(g.raw(0, 0, REC_SIZE), first);
    EXPECT_EQ(g.raw(2, 0, REC_SIZE), last);

    report_clear();
    EXPECT_EQ(e.message(mine), "");
    EXPECT_EQ(g.high_text(1), "CAN'T READ");
    EXPECT_EQ(g.alarm_text(1), "CAN'T READ");
    EXPECT_EQ(g.notifications(), conf_notified);
}

/* The channel shows 1 from the first post of a message and 0 once it is cleared,
 * published as a digital output that the "SYSER" group's writer evaluates: a
 * channel the server marked invalid comes back, and with its alarm state 1 it
 * raises and clears its alarm. Posts that change only the text publish nothing
 * new; the other channels stay as they are. */
TEST_P(ReportLayouts, SyserChannelShowsOneWhileAMessageStands)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 3, legacy);
    SyserGroup g(p);
    g.processors();
    g.create(3);
    g.describe(0, "", "other");
    g.describe(1, "", "drv");
    g.describe(2, "", "third");
    g.flags(1, 0x1 | 0x8 | 0x20); /* Enable, AlarmEnable, AlarmState 1 */
    p.write(SY_CONF, SyserGroup::record(1) + ALARM_PRIORITY, {7});
    g.status(0, 0x20);
    g.status(1, 0x20);
    p.serve_mailslot("xalarms");
    report_register(ERROR_SOURCE_DRIVER, "drv");

    auto alarm_flags = [&p] {
        std::vector<uint32_t> flags;
        for (const std::vector<uint8_t> &m : p.settled_messages("xalarms")) {
            EXPECT_EQ(m.size(), 296u);
            EXPECT_EQ(std::string((const char *)m.data(), 2), "SY");
            EXPECT_EQ(m[2] | m[3] << 8, 2);
            flags.push_back(m[8] | m[9] << 8 | m[10] << 16 | (uint32_t)m[11] << 24);
        }
        return flags;
    };
    report_message("CAN'T SCAN DEVICE -%04d", 1868);
    EXPECT_EQ(g.status(1), 0x847u);
    EXPECT_EQ(alarm_flags(), std::vector<uint32_t>({0x10u | 7u << 7}));
    report_message("can't scan device -1868");
    report_message("CAN'T OPEN COM1");
    EXPECT_EQ(g.status(1), 0x847u);
    EXPECT_TRUE(alarm_flags().empty());

    errno = 1234;
    SetLastError(4321);
    report_clear();
    EXPECT_EQ(errno, 1234);
    EXPECT_EQ(GetLastError(), 4321u);
    EXPECT_EQ(g.status(1), 0x44u);
    EXPECT_EQ(alarm_flags(), std::vector<uint32_t>({1u | 0x10u}));
    report_clear();
    EXPECT_EQ(g.status(1), 0x44u);
    g.status(1, 0x45); /* a 1 that no post of ours made: only a post changes it */
    report_message("CAN'T READ");
    report_message("%s", "");
    EXPECT_EQ(g.status(1), 0x44u);
    EXPECT_TRUE(alarm_flags().empty());
    EXPECT_EQ(g.status(0), 0x20u);
    EXPECT_EQ(g.status(2), 0u);
}

/* A post whose entry write fails (the error section cannot be locked) leaves the
 * "SYSER" channel alone as well: the channel never shows a message that the entry
 * does not hold, and the next post of the same text tries again. */
TEST_P(ReportLayouts, FailedLockOfTheErrorSectionPostsNothing)
{
    const bool legacy = GetParam();
    PlantProcess p;
    ErrorSection e(p, 3, legacy);
    SyserGroup g(p);
    g.processors();
    g.create(2);
    g.describe(1, "", "drv");
    const int mine = legacy ? 1 : 0;
    report_register(ERROR_SOURCE_DRIVER, "drv");
    report_message("CAN'T A");
    ASSERT_EQ(e.message(mine), "CAN'T A");
    ASSERT_EQ(g.high_text(1), "CAN'T A");
    const int conf_notified = g.notifications();
    const uint16_t magic = p.read_u16("qd_errors", 0);
    p.write_u16("qd_errors", 0, 0); /* every lock of the error section fails now */
    p.write_u32(SY_DATA, STAMP, 0);

    for (int attempt = 0; attempt < 2; attempt++) {
        report_message("CAN'T B");
        EXPECT_EQ(e.message(mine), "CAN'T A") << attempt;
        EXPECT_EQ(g.high_text(1), "CAN'T A") << attempt;
        EXPECT_EQ(g.alarm_text(1), "CAN'T A") << attempt;
        EXPECT_EQ(g.notifications(), conf_notified) << attempt;
        EXPECT_EQ(g.stamp_seconds(), 0) << attempt;
    }
    report_clear();
    EXPECT_EQ(e.message(mine), "CAN'T A");

    p.write_u16("qd_errors", 0, magic);
    report_message("CAN'T B");
    EXPECT_EQ(e.message(mine), "CAN'T B");
    EXPECT_EQ(g.high_text(1), "CAN'T B");
    EXPECT_EQ(g.notifications(), conf_notified + 1);
    EXPECT_NE(g.stamp_seconds(), 0);
}

/* Without the "SYSER" processor, its prefix, its group's sections or a channel of
 * the process's name, posting and clearing work on the entry alone. The group "SY"
 * always holds a channel described with the name, showing 1; only the processor
 * named "SYSER" leads to it. */
enum class Missing { ProcessorSection, Processor, Prefix, Group, ConfSection, Channel };

static void PrintTo(Missing m, std::ostream *os) { *os << (int)m; }

class ReportSyserMissing : public ::testing::TestWithParam<Missing> {};

TEST_P(ReportSyserMissing, PostingAndClearingSkipTheChannel)
{
    const Missing m = GetParam();
    PlantProcess p;
    ErrorSection e(p, 2, false);
    SyserGroup g(p);
    if (m == Missing::Processor)
        p.create_datprocs({datproc("ALARM", "SY")});
    else if (m == Missing::Prefix)
        g.processors("");
    else if (m == Missing::Group)
        g.processors("SZ");
    else if (m != Missing::ProcessorSection)
        g.processors();
    g.create_data(2, 2);
    if (m != Missing::ConfSection) {
        g.create_conf(2);
        g.describe(1, "", m == Missing::Channel ? "drv2" : "drv");
        g.put(1, HIGH_TEXT, STATE_WIDTH, "STANDING");
    }
    g.status(1, 1);
    const std::vector<uint8_t> data = p.read(SY_DATA, 128, 28);
    const std::vector<uint8_t> conf = m == Missing::ConfSection ? std::vector<uint8_t>() : p.read(SY_CONF, 128, 432);

    report_register(ERROR_SOURCE_DRIVER, "drv");
    EXPECT_STREQ(report_current_message(), "");
    report_message("CAN'T OPEN COM1");
    EXPECT_EQ(e.message(0), "CAN'T OPEN COM1");
    report_clear();
    EXPECT_EQ(e.message(0), "");
    EXPECT_EQ(p.read(SY_DATA, 128, 28), data);
    if (m != Missing::ConfSection) {
        EXPECT_EQ(p.read(SY_CONF, 128, 432), conf);
    }
}

static std::string missing_name(const ::testing::TestParamInfo<Missing> &info)
{
    static const char *const names[] = {"NoProcessorSection", "NoSyserProcessor", "EmptyPrefix",
                                        "NoGroup",            "NoConfSection",    "NoChannel"};
    return names[(int)info.param];
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportSyserMissing,
                         ::testing::Values(Missing::ProcessorSection, Missing::Processor, Missing::Prefix,
                                           Missing::Group, Missing::ConfSection, Missing::Channel),
                         missing_name);

/* The channel number is the server's data: a channel of the process's name that lies
 * past the header's count, the configuration records or the status words is never
 * read or written, while the channel just inside all three is found. */
struct OutsideCase {
    const char *name;
    int records, status_words, count;
};

static void PrintTo(const OutsideCase &c, std::ostream *os) { *os << c.name; }

class ReportSyserOutside : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(ReportSyserOutside, ChannelIsNeverTouched)
{
    const OutsideCase c = GetParam();
    const int outside = 2;
    PlantProcess p;
    ErrorSection e(p, 2, false);
    SyserGroup g(p);
    g.processors();
    g.create_data(c.status_words, c.count);
    g.create_conf(c.records);
    g.describe(1, "", "inside");
    g.describe(outside, "", "drv");
    g.put(outside, HIGH_TEXT, STATE_WIDTH, "STANDING");
    if (outside < c.status_words)
        g.status(outside, 1);
    const std::vector<uint8_t> record = g.raw(outside, 0, REC_SIZE);

    report_register(ERROR_SOURCE_DRIVER, "drv");
    EXPECT_STREQ(report_current_message(), "");
    report_message("CAN'T OPEN COM1");
    EXPECT_EQ(e.message(0), "CAN'T OPEN COM1");
    EXPECT_EQ(g.raw(outside, 0, REC_SIZE), record);
    EXPECT_EQ(g.stamp_seconds(), 0);

    report_register(ERROR_SOURCE_DRIVER, "inside");
    report_message("CAN'T READ");
    EXPECT_EQ(g.high_text(1), "CAN'T READ");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportSyserOutside,
                         ::testing::Values(OutsideCase{"BeyondTheCount", 4, 4, 2},
                                           OutsideCase{"BeyondTheRecords", 2, 4, 4},
                                           OutsideCase{"BeyondTheStatusWords", 4, 2, 4}),
                         [](const ::testing::TestParamInfo<OutsideCase> &info) { return std::string(info.param.name); });
