/* Tests of the plant, the supervisory server's stand-in: what plant.exe creates is
 * read back here through raw Win32 in the test's own process, by the byte offsets
 * of the shared formats written out as numbers, so that neither the plant's
 * constants nor the product's records are trusted. */
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "plant_client.h"
#include "plant_sched.h"

using plant::Layout;
using plant::PlantProcess;

namespace {

/* A section opened the way any process of the system opens one. */
class RawSection {
public:
    // Opens and maps an existing section but never creates one. If either step fails, view_ stays
    // null and ok() returns false; the accessors do not test for that themselves.
    explicit RawSection(const std::string &name)
    {
        handle_ = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, ("Global\\" + name).c_str());
        if (!handle_)
            return;
        view_ = (uint8_t *)MapViewOfFile(handle_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
        // The region size is a whole number of pages, so mapped_ is usually larger than the
        // section. It can prove that a section is large enough, but not that its size is exact.
        MEMORY_BASIC_INFORMATION info;
        if (view_ && VirtualQuery(view_, &info, sizeof info) == sizeof info)
            mapped_ = info.RegionSize;
    }
    ~RawSection()
    {
        if (view_)
            UnmapViewOfFile(view_);
        if (handle_)
            CloseHandle(handle_);
    }
    bool ok() const { return view_ != nullptr; }
    size_t mapped() const { return mapped_; }
    uint8_t u8(int off) const { return view_[off]; }
    // memcpy allows any offset, including odd ones, because the fields of the shared formats are
    // not all aligned. Multi-byte values are read low byte first, as x86 stores them.
    uint16_t u16(int off) const { uint16_t v; memcpy(&v, view_ + off, 2); return v; }
    int32_t i32(int off) const { int32_t v; memcpy(&v, view_ + off, 4); return v; }
    // Stops at the first NUL or after max bytes, so a field filled to its last byte without a NUL
    // is still read correctly and never runs into the next field.
    std::string text(int off, size_t max) const { return std::string((const char *)view_ + off, strnlen((const char *)view_ + off, max)); }
    std::vector<uint8_t> bytes(int off, int n) const { return std::vector<uint8_t>(view_ + off, view_ + off + n); }
    uint8_t *at(int off) { return view_ + off; }
    /* Header checks common to every section, with the data length given. */
    void expect_header(const std::string &name, int32_t length, Layout layout) const;

private:
    HANDLE handle_ = nullptr;
    uint8_t *view_ = nullptr;
    size_t mapped_ = 0;
};

// Rounds a data length up to a multiple of 4 for the legacy layout and of 2 for the others. A
// length of 1333 becomes 1334 under Nt, while 228 stays 228 under Legacy.
int rounded(int32_t length, Layout layout)
{
    int unit = layout == Layout::Legacy ? 4 : 2;
    return (length + unit - 1) / unit * unit;
}

void RawSection::expect_header(const std::string &name, int32_t length, Layout layout) const
{
    ASSERT_TRUE(ok()) << name;
    int lr = rounded(length, layout);
    // Counts the bytes beyond the data, measured from offset 108: 20 up to the data at 128, then
    // the waiter table and the registration table. Nt has both entry widths, 20 + 140 + 384 = 544;
    // NtOld has 20 + 60 + 128 = 208; Legacy has 20 + 80 + 256 = 356.
    int extra = layout == Layout::Nt ? 544 : layout == Layout::NtOld ? 208 : 356;
    // The gap is the size of the waiter table between the data and the registrations. Ten slots of
    // 6 bytes and ten of 8 make 140 for Nt; NtOld has just the first kind, Legacy just the second.
    int gap = layout == Layout::Nt ? 140 : layout == Layout::NtOld ? 60 : 80;
    EXPECT_EQ(u16(0), 0x4AFC) << name;
    EXPECT_EQ(i32(4), lr + extra) << name;
    EXPECT_EQ(i32(8), 76) << name;
    EXPECT_EQ(i32(32), 108) << name;
    EXPECT_EQ(text(76, 32), name);
    EXPECT_EQ(i32(112), length) << name;
    EXPECT_EQ(i32(120), 128 + lr) << name;
    EXPECT_EQ(i32(124), 128 + lr + gap) << name;
    EXPECT_GE(mapped(), (size_t)(lr + extra + 108)) << name;
}

HANDLE open_lock(const std::string &section)
{
    // The prefix really stands twice in the lock's name, unlike the section's. SYNCHRONIZE is
    // needed to wait on the mutex and MUTEX_MODIFY_STATE to release it. The caller closes the
    // handle, which is null when the lock does not exist.
    return OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, ("Global\\Global\\" + section + ".mut").c_str());
}

std::string unique(const char *stem)
{
    // The process id keeps the names of two test programs running at once apart, since sections,
    // locks and mailslots share system-wide names.
    return std::string(stem) + std::to_string(GetCurrentProcessId());
}

/* Waits until the plant has recorded at least n messages of a mailslot. */
std::vector<std::vector<uint8_t>> await_messages(PlantProcess &p, const std::string &slot, size_t n)
{
    std::vector<std::vector<uint8_t>> got;
    // Polls for about two seconds at most, 200 rounds of 10 ms. If time runs out, the messages so
    // far are returned, and the caller's comparison shows what is missing.
    for (int i = 0; i < 200; i++) {
        got = p.messages(slot);
        if (got.size() >= n)
            break;
        Sleep(10);
    }
    return got;
}

bool post(const std::string &slot, const std::vector<uint8_t> &message)
{
    // The open fails when nobody serves the slot, which is how the tests see that a mailslot has
    // been stopped. Each WriteFile makes one message, so message boundaries are kept.
    HANDLE h = CreateFileA(("\\\\.\\mailslot\\" + slot).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, message.data(), (DWORD)message.size(), &written, nullptr);
    CloseHandle(h);
    return ok && written == message.size();
}

} // namespace

/* Header, table offsets and lock of each layout, with an odd data length so that
 * the two roundings differ. */
TEST(PlantSection, HeaderTablesAndLockOfEachLayout)
{
    // The offsets w and r are where the waiter and registration tables start, and -1 marks a table
    // the layout lacks. Under Nt the 32-bit slots follow ten 6-byte slots, and the 32-bit
    // registrations follow 32 entries of 4 bytes.
    struct Case { Layout layout; int w; int r; int slot16; int slot32; int reg16; int reg32; };
    /* L = 5: L' = 6 on platform 2, 8 on the legacy platform. */
    const Case cases[] = {
        {Layout::Nt, 134, 274, 134, 134 + 60, 274, 274 + 128},
        {Layout::NtOld, 134, 194, 134, -1, 194, -1},
        {Layout::Legacy, 136, 216, -1, 136, -1, 216},
    };
    PlantProcess p;
    for (const Case &c : cases) {
        std::string name = unique("pl_sec") + "_" + std::to_string((int)c.layout);
        // One plant serves all three rounds and refuses a section that already exists, so the
        // layout number is part of the name.
        p.create_section(name, 5, c.layout);
        RawSection s(name);
        s.expect_header(name, 5, c.layout);
        EXPECT_EQ(s.i32(120), c.w);
        EXPECT_EQ(s.i32(124), c.r);
        /* Slot k and registration r step by their entry sizes from the table start. */
        EXPECT_EQ(p.waiter_slot_offset(name, 1, false), c.slot16);
        // Slots count from 1 but registrations from 0, so slot 10 lies nine entries past the
        // first: 134 + 54 = 188 for Nt. Registration 31 lies 31 entries past its table start: 274
        // + 124 = 398.
        EXPECT_EQ(p.waiter_slot_offset(name, 10, false), c.slot16 < 0 ? -1 : c.slot16 + 9 * 6);
        EXPECT_EQ(p.waiter_slot_offset(name, 1, true), c.slot32);
        EXPECT_EQ(p.waiter_slot_offset(name, 10, true), c.slot32 < 0 ? -1 : c.slot32 + 9 * 8);
        EXPECT_EQ(p.registration_offset(name, 0, false), c.reg16);
        EXPECT_EQ(p.registration_offset(name, 31, false), c.reg16 < 0 ? -1 : c.reg16 + 31 * 4);
        EXPECT_EQ(p.registration_offset(name, 0, true), c.reg32);
        EXPECT_EQ(p.registration_offset(name, 31, true), c.reg32 < 0 ? -1 : c.reg32 + 31 * 8);
        HANDLE m = open_lock(name);
        EXPECT_NE(m, nullptr) << name;
        if (m)
            CloseHandle(m);

        /* Both ways through the same memory. */
        p.write(name, 128, {1, 2, 3, 4, 5});
        EXPECT_EQ(s.bytes(128, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
        *s.at(130) = 0xEE;
        // The two bytes straddle both writers: 02 at 129 came from the plant and EE at 130 from
        // this process. Low byte first, they read as 0xEE02, and the odd offset must work too.
        EXPECT_EQ(p.read_u16(name, 129), 0xEE02);
        p.write_u32(name, 128, 0xA1B2C3D4);
        EXPECT_EQ(s.i32(128), (int32_t)0xA1B2C3D4);
    }
}

TEST(PlantSection, RefusesBadNamesExistingSectionsAndOutOfRangeAccess)
{
    PlantProcess p;
    std::string name31 = unique("pl_") + std::string(31, 'n');
    // 31 characters is the longest name that fits the 32-byte header field with its NUL. The
    // process id stays at the front, so the cut removes only filler.
    name31.resize(31);
    p.create_section(name31, 4, Layout::Nt);
    RawSection s(name31);
    s.expect_header(name31, 4, Layout::Nt);

    std::string reply;
    // The out-of-range read must be judged by the section's own 656 bytes. The mapping is rounded
    // up to whole pages, so reading one byte more would not fault by itself.
    const std::string refused[] = {
        "section " + name31 + "x 4 nt",     /* 32 characters */
        "section " + name31 + " 4 nt",      /* exists already */
        "section pl_x 4 nt4",               /* unknown layout */
        "read " + name31 + " 0 1165",       /* one byte past the end: 4 + 544 + 108 + 1 */
        "read " + name31 + " -1 1",
        "write " + name31 + " 0 abc",       /* odd hex */
        "read no_such_section_here 0 1",
        "frobnicate",
        "read " + name31 + " 0",            /* missing argument */
    };
    for (const std::string &line : refused)
        EXPECT_FALSE(p.try_command(line, reply)) << line << " -> " << reply;
    EXPECT_TRUE(p.try_command("read " + name31 + " 652 4", reply)) << reply; /* the last 4 bytes */

    /* An over-long line is refused whole and the plant keeps answering. */
    EXPECT_FALSE(p.try_command("write " + name31 + " 0 " + std::string(1100 * 1024, '0'), reply));
    EXPECT_NE(reply.find("longer"), std::string::npos) << reply;
    // The right answer to ping shows that no remainder of the long line was taken as further
    // commands, which would put requests and replies out of step.
    EXPECT_EQ(p.command("ping"), "plant " + std::to_string(p.pid()));

    std::string dump = p.hex_dump(name31);
    EXPECT_NE(dump.find("00000000  fc 4a 00 00"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n*\n"), std::string::npos) << dump; /* zero runs collapsed */
}

TEST(PlantDirectory, DeviceRecordsWithAndWithoutStatisticsPrefixes)
{
    std::vector<plant::DeviceEntry> devices(2);
    devices[0].type_name = "CRYVANTIS"; /* 9 characters: no NUL */
    devices[0].print_name = "Cold head one";
    devices[0].number = 7;
    devices[0].directory = "cryva7";
    devices[0].prefixes[0] = "AI";
    devices[0].prefixes[3] = "d";
    devices[0].comm_prefix = "CS";
    devices[0].scan_rate = 250;
    devices[1].type_name = "cryva";
    devices[1].print_name = std::string(30, 'P'); /* cut at 25 */
    devices[1].number = 65535;
    devices[1].directory = "a directory name"; /* cut at 12 */
    devices[1].prefixes[4] = "C2";
    devices[1].comm_prefix = "C";

    // The section name qd_device is fixed, so each variant needs a fresh plant. The RawSection is
    // declared after the plant and therefore released first, leaving no handle here that would
    // keep the old section alive.
    for (bool comm : {true, false}) {
        PlantProcess p;
        p.create_devices(devices, comm);
        RawSection s("qd_device");
        // A 4-byte count comes before the records. The communication prefixes add 2 bytes per
        // device, giving 1584 bytes for two devices with them and 1580 without.
        s.expect_header("qd_device", 4 + (comm ? 790 : 788) * 2, Layout::Nt);
        EXPECT_EQ(s.i32(128), 2);
        const int r0 = 132, r1 = 132 + 788;
        // The tenth byte is the C of "Cold head one": a type name of 9 characters fills its field,
        // and the print name follows with no NUL between them.
        EXPECT_EQ(s.bytes(r0, 10), (std::vector<uint8_t>{'C', 'R', 'Y', 'V', 'A', 'N', 'T', 'I', 'S', 'C'}));
        EXPECT_EQ(s.text(r0 + 9, 25), "Cold head one");
        EXPECT_EQ(s.u16(r0 + 34), 7);
        EXPECT_EQ(s.text(r0 + 36, 12), "cryva7");
        // The five prefixes take 2 bytes each from offset 48, so index 3 lands at 54. Unset ones
        // are zero, and a single letter is padded with a NUL.
        EXPECT_EQ(s.bytes(r0 + 48, 10), (std::vector<uint8_t>{'A', 'I', 0, 0, 0, 0, 'd', 0, 0, 0}));
        EXPECT_EQ(s.i32(r0 + 60), 250);
        EXPECT_EQ(s.text(r1, 9), "cryva");
        EXPECT_EQ(s.text(r1 + 9, 25), std::string(25, 'P'));
        EXPECT_EQ(s.u8(r1 + 34), 0xFF); /* the print name stops at its field */
        EXPECT_EQ(s.u16(r1 + 34), 65535);
        EXPECT_EQ(s.text(r1 + 36, 12), "a directory ");
        EXPECT_EQ(s.bytes(r1 + 56, 2), (std::vector<uint8_t>{'C', '2'}));
        // The second device sets no scan rate, so this is the default of the entry.
        EXPECT_EQ(s.i32(r1 + 60), 1000);
        /* The driver's fields start clear. */
        for (int off : {764, 768, 772, 780})
            EXPECT_EQ(s.i32(r0 + off), 0) << off;
        for (int off : {58, 776, 784})
            EXPECT_EQ(s.u8(r0 + off), 0) << off;
        // The prefixes are gathered behind the last record, at 132 + 1576 = 1708, not stored
        // inside each one. Without them the data ends there, and the length is already even, so no
        // padding comes before the waiter table.
        const int after = 132 + 2 * 788;
        if (comm)
            EXPECT_EQ(s.bytes(after, 4), (std::vector<uint8_t>{'C', 'S', 'C', 0}));
        else
            EXPECT_EQ(s.i32(120), after); /* the waiter table follows the records */
    }
}

TEST(PlantDirectory, ProcessorsLoggersAndBothErrorLayouts)
{
    PlantProcess p;
    plant::DatprocEntry alarm;
    alarm.name = "ALARM";
    alarm.print_name = "Alarm server";
    alarm.prefix = "AL";
    alarm.kind = -1;
    alarm.value_records = 1;
    // A process id wider than 16 bits shows that the field keeps all of it.
    alarm.pid = 0x12345;
    plant::DatprocEntry syser;
    syser.name = "SYSERRORS"; /* 9 characters */
    syser.prefix = "S";
    syser.kind = 0;
    syser.running = 0;
    p.create_datprocs({alarm, syser});
    RawSection d("qd_datproc");
    d.expect_header("qd_datproc", 4 + 60 * 2, Layout::Nt);
    EXPECT_EQ(d.i32(128), 2);
    EXPECT_EQ(d.text(132, 9), "ALARM");
    EXPECT_EQ(d.text(132 + 9, 25), "Alarm server");
    EXPECT_EQ(d.bytes(132 + 34, 2), (std::vector<uint8_t>{'A', 'L'}));
    EXPECT_EQ((int8_t)d.u8(132 + 36), -1);
    EXPECT_EQ(d.u8(132 + 37), 1);
    EXPECT_EQ(d.u8(132 + 39), 1);
    EXPECT_EQ(d.i32(132 + 40), 0x12345);
    // The name takes all 9 bytes, and the zero after it is the start of the print name, which was
    // left empty.
    EXPECT_EQ(d.bytes(192, 10), (std::vector<uint8_t>{'S', 'Y', 'S', 'E', 'R', 'R', 'O', 'R', 'S', 0}));
    EXPECT_EQ(d.bytes(192 + 34, 2), (std::vector<uint8_t>{'S', 0}));
    EXPECT_EQ(d.u8(192 + 37), 0);

    plant::LoggerEntry logger;
    logger.type_name = "TRENDLOG";
    logger.name = "Trend logger with spaces";
    logger.pid = 4242;
    p.create_loggers({logger}, Layout::Legacy);
    RawSection l("qd_loggers");
    l.expect_header("qd_loggers", 4 + 172, Layout::Legacy);
    EXPECT_EQ(l.i32(128), 1);
    EXPECT_EQ(l.text(132, 9), "TRENDLOG");
    EXPECT_EQ(l.u8(132 + 9), 1);
    EXPECT_EQ(l.i32(132 + 12), 4242);
    EXPECT_EQ(l.text(132 + 37, 135), "Trend logger with spaces");

    p.create_errors(3, false);
    RawSection e("qd_errors");
    // The length is 4 + 1329 = 1333, which is odd, so the header must keep 1333 while the waiter
    // table starts at 128 + 1334 = 1462.
    e.expect_header("qd_errors", 4 + 443 * 3, Layout::Nt);
    EXPECT_EQ(e.i32(128), 3);
}

TEST(PlantDirectory, LegacyErrorSectionIsExactly57BytesPerEntry)
{
    PlantProcess p;
    p.create_errors(4, true, Layout::Legacy);
    RawSection e("qd_errors");
    // The total is 228, with no 4 bytes added for the count as in the other error layout, although
    // the count still stands in the first four data bytes.
    e.expect_header("qd_errors", 57 * 4, Layout::Legacy);
    EXPECT_EQ(e.i32(128), 4);
}

TEST(PlantGroup, DataConfigurationAndEventSections)
{
    // The event length is the number of rows times count / 8, rounded down, with 2 as the least
    // for the whole section. 16 channels in 3 rows give 6, 20 in 2 rows give 4, and 4 in 2 rows
    // give 0, raised to 2.
    struct Case { const char *prefix; const char *section; int kind; int count; bool state; int rows;
                  int bpc; int event_length; };
    const Case cases[] = {
        {"zq", "qd_ZQ", 0, 16, true, 3, 8, 6},   /* lower case names the upper-case sections */
        {"Y", "qd_Y", 3, 20, false, 2, 4, 4},    /* one letter; rows of 20 / 8 = 2 bytes */
        {"X9", "qd_X9", 2, 4, false, 2, 8, 2},   /* fewer than 8 channels: the 2-byte minimum */
    };
    PlantProcess p;
    for (const Case &c : cases) {
        plant::ChannelGroupLayout g;
        g.prefix = c.prefix;
        g.kind = c.kind;
        g.count = c.count;
        g.state_records = c.state;
        g.event_rows = c.rows;
        p.create_channel_group(g, Layout::NtOld);
        RawSection data(c.section);
        // After 20 leading bytes, each channel takes its value bytes plus 264 more when state
        // records are on: 20 + 272 * 16 = 4372 for the first case and 20 + 4 * 20 = 100 for the
        // second.
        data.expect_header(c.section, 20 + (c.bpc + (c.state ? 264 : 0)) * c.count, Layout::NtOld);
        // Only the section name is put in upper case; the data keeps the prefix as given, so "zq"
        // is expected here inside qd_ZQ.
        EXPECT_EQ(data.text(128, 2), c.prefix);
        EXPECT_EQ(data.u16(130), c.bpc);
        EXPECT_EQ(data.u16(132), c.count);
        EXPECT_EQ(data.u16(134), 0);

        std::string conf_name = std::string(c.section) + "_conf";
        RawSection conf(conf_name);
        conf.expect_header(conf_name, 216 * c.count, Layout::NtOld);
        for (int i = 0; i < c.count; i++) {
            EXPECT_EQ(conf.u8(128 + 216 * i + 24), c.kind) << c.section << " channel " << i;
            EXPECT_EQ(conf.u8(128 + 216 * i + 23), 0);
        }
        std::string event_name = std::string(c.section) + "_event";
        RawSection event(event_name);
        event.expect_header(event_name, c.event_length, Layout::NtOld);
        for (const std::string &n : {std::string(c.section), conf_name, event_name}) {
            HANDLE m = open_lock(n);
            EXPECT_NE(m, nullptr) << n;
            if (m)
                CloseHandle(m);
        }
    }
}

TEST(PlantMailslot, RecordsEveryMessageWithItsLengthAndRestarts)
{
    PlantProcess p;
    const std::string slot = unique("plant_test_slot");
    p.serve_mailslot(slot);
    std::vector<uint8_t> big(300);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (uint8_t)i;
    // The lengths are 4, 1, 300 and 12. The embedded zeros would shorten a message handled as
    // text, and the long one runs through every byte value.
    const std::vector<std::vector<uint8_t>> sent = {{1, 2, 3, 4}, {0xFF}, big, {0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}};
    for (const auto &m : sent)
        ASSERT_TRUE(post(slot, m));
    EXPECT_EQ(await_messages(p, slot, sent.size()), sent);

    /* Stopped: writers find nothing and the name is free for anyone. */
    p.stop_mailslot(slot);
    EXPECT_FALSE(post(slot, {5, 5, 5, 5}));
    // A mailslot name can have just one server at a time, so creating it here proves that the
    // plant let it go. It must be closed again before the plant can serve the slot below.
    HANDLE mine = CreateMailslotA(("\\\\.\\mailslot\\" + slot).c_str(), 0, 0, nullptr);
    EXPECT_NE(mine, INVALID_HANDLE_VALUE) << GetLastError();
    if (mine != INVALID_HANDLE_VALUE)
        CloseHandle(mine);
    EXPECT_EQ(p.messages(slot), sent); /* the record stays readable */

    p.serve_mailslot(slot);
    EXPECT_TRUE(p.messages(slot).empty());
    ASSERT_TRUE(post(slot, {7, 0, 0, 0}));
    EXPECT_EQ(await_messages(p, slot, 1), (std::vector<std::vector<uint8_t>>{{7, 0, 0, 0}}));
    p.clear_messages(slot);
    EXPECT_TRUE(p.messages(slot).empty());
}

TEST(PlantMailslot, SendsCodeIntoNotificationMailslot)
{
    char name[64];
    snprintf(name, sizeof name, "\\\\.\\mailslot\\qd_%lu.slt", (unsigned long)GetCurrentProcessId());
    // The slot must exist before the plant sends, because a writer can open only an existing
    // mailslot. It takes messages of up to 4 bytes, and a read waits at most 5 seconds, so a
    // missing code fails the test without hanging it.
    HANDLE slot = CreateMailslotA(name, 4, 5000, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE) << GetLastError();
    PlantProcess p;
    p.send_code(GetCurrentProcessId(), 0xFFFFFFE0u);
    uint8_t buf[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(slot, buf, sizeof buf, &got, nullptr)) << GetLastError();
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{0xE0, 0xFF, 0xFF, 0xFF}));
    CloseHandle(slot);
}

TEST(PlantLock, HeldByThePlantUntilUnlockAndAbandonedByItsExit)
{
    const std::string name = unique("pl_lock");
    PlantProcess p;
    p.create_section(name, 16, Layout::Nt);
    RawSection s(name);
    HANDLE m = open_lock(name);
    ASSERT_NE(m, nullptr) << GetLastError();

    p.lock(name);
    EXPECT_EQ(WaitForSingleObject(m, 100), (DWORD)WAIT_TIMEOUT);
    // The header field is 16 bits wide, so only the low half of the process id can be compared.
    EXPECT_EQ(s.u16(110), (uint16_t)(p.pid() & 0xFFFF)); /* the holder is recorded */
    EXPECT_EQ(s.i32(116), 1);
    p.unlock(name);
    EXPECT_EQ(s.u16(110), 0);
    EXPECT_EQ(s.i32(116), 0);
    // This wait also takes the lock for the test, which the refused attempt below depends on.
    ASSERT_EQ(WaitForSingleObject(m, 1000), (DWORD)WAIT_OBJECT_0);

    /* Held by the test now: the plant's lock gives up after its time-out. */
    std::string reply;
    EXPECT_FALSE(p.try_command("lock " + name + " 100", reply));
    EXPECT_TRUE(p.running());
    ReleaseMutex(m);
    EXPECT_EQ(p.command("lock " + name), "taken");
    p.unlock(name);

    p.exit_holding_lock(name);
    EXPECT_FALSE(p.running());
    // The handle opened by the test keeps the mutex alive after the plant has gone. An abandoned
    // wait still grants ownership, so the mutex is released as after a normal one.
    EXPECT_EQ(WaitForSingleObject(m, 1000), (DWORD)WAIT_ABANDONED);
    ReleaseMutex(m);
    CloseHandle(m);
}

/* The scheduler's own grid (the plant never links the driver's library): the
 * next scan time as the driver computes it, counted from local midnight, cut to
 * a whole minute for intervals above one. */
TEST(PlantSchedule, NextGridIsTheDriversNextScanTime)
{
    const int64_t day = 86400000, midnight = 20000 * day;
    auto at = [&](int h, int m, int s, int ms) { return midnight + ((h * 60 + m) * 60 + s) * 1000LL + ms; };
    struct Case {
        int64_t t;
        uint32_t interval;
        int64_t next;
    } cases[] = {
        {at(10, 0, 2, 300), 5000, at(10, 0, 5, 0)},
        {at(10, 0, 5, 0), 5000, at(10, 0, 10, 0)},      /* on the grid: one interval on */
        {at(23, 59, 54, 0), 7000, at(24, 0, 1, 0)},     /* the grid restarts at midnight */
        {at(24, 0, 1, 0), 7000, at(24, 0, 7, 0)},
        {at(10, 0, 40, 500), 90000, at(10, 2, 0, 0)},   /* now + 90 s cut to the minute */
        {at(10, 0, 0, 999), 250, at(10, 0, 1, 0)},
        {at(10, 0, 0, 1), 1000, at(10, 0, 1, 0)},
        {at(10, 0, 0, 1), 0, at(10, 0, 0, 1)},          /* no interval: now */
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.next, plant_sched_next_grid(c.t, c.interval))
            << "interval " << c.interval << " at " << (c.t - midnight) << " ms after midnight";
}

namespace {

/* One device record (number 1) with an analog group "QA", and number 2 without
 * any group; offsets of the record from the section start. */
const int REC = 132, REC_RUNNING = REC + 58, REC_NEXT = REC + 768, REC_BUSY = REC + 776, REC_PID = REC + 780,
          REC_INITIALISED = REC + 784;

void two_devices(PlantProcess &p, uint32_t rate)
{
    std::vector<plant::DeviceEntry> devices(2);
    devices[0].type_name = devices[1].type_name = "cryva";
    devices[0].number = 1;
    devices[1].number = 2;
    devices[0].prefixes[0] = "QA";
    devices[0].scan_rate = devices[1].scan_rate = rate;
    p.create_devices(devices, false);
    plant::ChannelGroupLayout qa;
    qa.prefix = "QA";
    p.create_channel_group(qa);
}

std::vector<uint8_t> stamp(int64_t ms)
{
    int32_t seconds = (int32_t)(ms / 1000);
    int16_t millis = (int16_t)(ms % 1000);
    std::vector<uint8_t> b(8, 0);
    memcpy(b.data(), &seconds, 4);
    memcpy(b.data() + 4, &millis, 2);
    return b;
}

} // namespace

/* The schedule command names a device by number; it refuses one that is not in
 * the section, one without a channel group to watch, and a group whose waiter
 * slot another process holds. The slot it takes holds the plant's id while it
 * schedules, and is free again after. */
TEST(PlantSchedule, CommandRefusesWhatItCannotWatchAndGivesItsSlotBack)
{
    PlantProcess p;
    two_devices(p, 1000);
    int slot = p.waiter_slot_offset("qd_QA", 10, true);
    ASSERT_GT(slot, 0);
    std::string reply;
    EXPECT_FALSE(p.try_command("schedule 9", reply));
    EXPECT_NE(reply.find("no device number 9"), std::string::npos) << reply;
    EXPECT_FALSE(p.try_command("schedule 2", reply));
    EXPECT_NE(reply.find("no channel group"), std::string::npos) << reply;
    EXPECT_FALSE(p.try_command("schedule all", reply)) << "all includes device 2";

    p.write_u32("qd_QA", slot, 4242);
    EXPECT_FALSE(p.try_command("schedule 1", reply));
    EXPECT_NE(reply.find("held by process 4242"), std::string::npos) << reply;
    p.write_u32("qd_QA", slot, 0);
    p.command("schedule 1");
    EXPECT_EQ(p.pid(), p.read_u32("qd_QA", slot));
    EXPECT_EQ("1 0 0 0 0 0 -1", p.command("scans 1")) << "on, nothing requested: no driver runs";
    p.command("unschedule 1");
    EXPECT_EQ(0u, p.read_u32("qd_QA", slot));
    EXPECT_EQ("0 0 0 0 0 0 -1", p.command("scans 1"));
}

/* A driver restarted (a new process id, busy with its initialisation) may end its
 * initialisation leaving the very next scan time its predecessor left (it ended
 * within the same interval): its first request goes out at that time all the
 * same, to the new process. The test is both drivers: their record fields and
 * their notification mailslots. */
TEST(PlantSchedule, RestartedDriverIsScannedAtTheTimeItLeaves)
{
    const uint32_t rate = 500;
    DWORD first = GetCurrentProcessId(), second = 900000 + first % 1000;
    HANDLE slots[2];
    for (int i = 0; i < 2; i++) {
        char name[64];
        snprintf(name, sizeof name, "\\\\.\\mailslot\\qd_%lu.slt", (unsigned long)(i ? second : first));
        slots[i] = CreateMailslotA(name, 4, 0, nullptr);
        ASSERT_NE(slots[i], INVALID_HANDLE_VALUE) << name << ": " << GetLastError();
    }
    auto code_in = [&](int i) {
        uint32_t code = 0;
        DWORD got = 0, start = GetTickCount();
        while (!(ReadFile(slots[i], &code, sizeof code, &got, nullptr) && got == 4) && GetTickCount() - start < 10000)
            Sleep(5);
        return got == 4 ? code : 0u;
    };
    PlantProcess p;
    two_devices(p, rate);
    int64_t next = plant_sched_next_grid(plant_sched_now_ms(), rate);
    p.write("qd_device", REC_NEXT, stamp(next));
    p.write("qd_device", REC_INITIALISED, {1});
    p.write_u32("qd_device", REC_PID, first);
    p.write("qd_device", REC_RUNNING, {1});
    p.command("schedule 1");
    EXPECT_EQ(300u, code_in(0)) << "the first driver was sent no scan request";

    /* Its request unanswered, the driver is replaced: the plant drops the request
     * once it sees the new process, busy. */
    p.write("qd_device", REC_BUSY, {1});
    p.write_u32("qd_device", REC_PID, second);
    auto outstanding = [&] {
        std::istringstream in(p.command("scans 1"));
        long on, requested, published, failed, skipped, waiting = -1;
        in >> on >> requested >> published >> failed >> skipped >> waiting;
        return waiting;
    };
    DWORD start = GetTickCount();
    while (outstanding() != 0 && GetTickCount() - start < 10000)
        Sleep(10);
    ASSERT_EQ(0, outstanding()) << "the plant never saw the new driver";
    p.write("qd_device", REC_BUSY, {0}); /* its initialisation ends; the time stays */
    EXPECT_EQ(300u, code_in(1)) << "the restarted driver was sent no scan request";
    std::istringstream in(p.command("scan_requests 1"));
    std::string count, request_first, request_second;
    in >> count >> request_first >> request_second;
    EXPECT_EQ(0u, request_second.find(std::to_string(next) + ",")) << "not due at the time left: " << request_second;
    p.command("unschedule 1");
    for (HANDLE h : slots)
        CloseHandle(h);
}
