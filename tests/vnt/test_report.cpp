/* Tests of the error slots: registering in the error section of either layout,
 * posting with its deduplication and cut, clearing, the notifications that wake the
 * section's readers, the data-area bound of every write and the caller's errno.
 * The plant (another process) creates "qd_errors" and reads the entries back by
 * their byte offsets. */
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
    /* The pending count of waiter slot 1: notifying with slot 0 raises it when nobody waits. */
    int notifications() { return p_.read_u16("qd_errors", p_.waiter_slot_offset("qd_errors", 1, true) + 6); }

private:
    std::string text(int offset, int width)
    {
        std::vector<uint8_t> bytes = p_.read("qd_errors", offset, width);
        return std::string((const char *)bytes.data(), strnlen((const char *)bytes.data(), bytes.size()));
    }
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
