/* Tests of the shared sections: the plant (another process) creates sections in
 * each table layout by raw offsets and reads back what the library wrote; the
 * library creates sections that the plant reads. Every case is its own process and
 * names its sections after its own process id, so cases run in parallel. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VNT_NOTIFY.h"
#include "VNT_SECTION.h"
#include "VNT_SYSTEM.h"
#include "plant_client.h"

using plant::Layout;
using plant::PlantProcess;

namespace {

// Byte offsets from the start of the mapped view. Busy and owner are 16-bit fields; length,
// recursion, waiters and registrations are 32-bit. The waiter and registration fields themselves
// hold offsets from the view's start, so with 40 data bytes the waiter field reads 128 + 40 = 168.
const int OFF_SIZE = 4, OFF_BUSY = 108, OFF_OWNER = 110, OFF_LENGTH = 112, OFF_RECURSION = 116;
const int OFF_WAITERS = 120, OFF_REGS = 124, OFF_DATA = 128;
/* Ids of nobody, their mailslots served by the plant's recorder; derived from the
 * own id so that cases running in parallel never share a recorder. Wine's real ids
 * stay far below both. */
const DWORD WIDE_FAKE_PID = 0x100000 + GetCurrentProcessId();
// Keeps the low 12 bits of the own id, so the result lies between 0x7000 and 0x7FFF: id 0x1234
// gives 0x7234. Below 0x8000 it reads the same as a signed or an unsigned 16-bit value, so sign
// handling plays no part in the cases that use it.
const DWORD NARROW_FAKE_PID = 0x7000 + (GetCurrentProcessId() & 0xFFF); /* fits a 16-bit table */
// The code 32 as the four little-endian bytes a mailslot message carries; a waiter's wake-up is
// compared with it.
const std::vector<uint8_t> CODE_32 = {0x20, 0, 0, 0};

// Section names hold at most 31 characters, so the tag has to stay short: process 1234 with tag
// "n" gives "qd_s1234_n", 10 characters. Tags must also differ within a case, because a name that
// exists is opened and not made afresh.
std::string unique(const std::string &tag)
{
    return "qd_s" + std::to_string(GetCurrentProcessId()) + "_" + tag;
}

/* What a table layout means to the library: the platform to run as, the width of
 * the waiter table and of the registration table in use. */
struct LayoutCase {
    // Goes into the failure trace and into section names, so it has to be short and different for
    // each layout.
    const char *label;
    Layout layout;
    int platform;
    bool wide_slots;
    bool wide_regs;
};

// Cases index this array by position (0 nt, 1 ntold, 2 legacy), so the order must not change. The
// nt layout carries 16-bit and 32-bit registration tables side by side and uses the wide one;
// ntold has the 16-bit table alone, legacy the 32-bit table alone.
const LayoutCase LAYOUTS[] = {
    {"nt", Layout::Nt, SYS_PLATFORM_NT, true, true},
    {"ntold", Layout::NtOld, SYS_PLATFORM_NT, false, false},
    {"legacy", Layout::Legacy, SYS_PLATFORM_LEGACY, true, true},
};

/* The recorder mailslot of a process id, by the naming of the platform. */
std::string mailslot_of(DWORD pid, int platform)
{
    // Room for the longest name of either form: "process\FFFFFFFF" is 16 characters and
    // "qd_4294967295.slt" is 17. The legacy form prints the id in hexadecimal, the other in
    // decimal.
    char name[32];
    if (platform == SYS_PLATFORM_LEGACY)
        snprintf(name, sizeof name, "process\\%X", (unsigned)pid);
    else
        snprintf(name, sizeof name, "qd_%u.slt", (unsigned)pid);
    return name;
}

// Lowest byte first, as messages carry a code: 0xFFFFFFFE becomes FE FF FF FF.
std::vector<uint8_t> code_bytes(uint32_t code)
{
    return {(uint8_t)code, (uint8_t)(code >> 8), (uint8_t)(code >> 16), (uint8_t)(code >> 24)};
}

/* A plant-made section opened by the library, with raw access to its slots and
 * registrations through the plant's offsets. */
struct PlantSection {
    // Held by reference, so the plant must be declared before this object and outlive it.
    PlantProcess &plant;
    LayoutCase lc;
    std::string name;
    SectionHeader *view = nullptr;

    // The platform is set before the open so that the library runs by the rules that belong to the
    // layout. The setting is process-wide and lasts until the next call, which is why a loop over
    // layouts gets it right anew with each section. The check here is an EXPECT, as a constructor
    // cannot use the ASSERT macros; cases therefore assert on view again before they use it.
    PlantSection(PlantProcess &p, const LayoutCase &c, const std::string &tag, int32_t length = 40)
        : plant(p), lc(c), name(unique(tag))
    {
        sys_seam_platform_id(c.platform);
        plant.create_section(name, length, c.layout);
        view = section_open(name.c_str());
        EXPECT_NE(view, SECTION_OPEN_FAILED) << name << " errno " << errno;
    }

    // The id must fit the table it is written to, or the read-back and the mailslot name would no
    // longer match it. Slots and registrations have the same width in each entry of LAYOUTS, so
    // this and fake_reg_pid give the same id and one recorder gets both kinds of message.
    DWORD fake_pid() const { return lc.wide_slots ? WIDE_FAKE_PID : NARROW_FAKE_PID; }
    DWORD fake_reg_pid() const { return lc.wide_regs ? WIDE_FAKE_PID : NARROW_FAKE_PID; }

    // Slots count from 1 to 10. A wide slot is a 32-bit id, then the waiting flag at +4 and the
    // pending count at +6; a narrow one is a 16-bit id with the two at +2 and +4, so an id loses
    // its upper half there. The bytes are written without taking the section's lock.
    void set_slot(int k, uint32_t pid, uint16_t waiting, uint16_t pending)
    {
        int at = plant.waiter_slot_offset(name, k, lc.wide_slots);
        if (lc.wide_slots) {
            plant.write_u32(name, at, pid);
            plant.write_u16(name, at + 4, waiting);
            plant.write_u16(name, at + 6, pending);
        } else {
            plant.write_u16(name, at, (uint16_t)pid);
            plant.write_u16(name, at + 2, waiting);
            plant.write_u16(name, at + 4, pending);
        }
    }
    uint32_t slot_pid(int k)
    {
        int at = plant.waiter_slot_offset(name, k, lc.wide_slots);
        return lc.wide_slots ? plant.read_u32(name, at) : plant.read_u16(name, at);
    }
    uint16_t slot_waiting(int k) { return plant.read_u16(name, plant.waiter_slot_offset(name, k, lc.wide_slots) + (lc.wide_slots ? 4 : 2)); }
    uint16_t slot_pending(int k) { return plant.read_u16(name, plant.waiter_slot_offset(name, k, lc.wide_slots) + (lc.wide_slots ? 6 : 4)); }

    // Registrations count from 0 to 31, unlike slots. The width is an argument and not taken from
    // the layout, because the nt layout holds both tables and cases need to reach the one that is
    // not in use too. The code follows the id, at +4 or at +2.
    void set_registration(int r, bool wide, uint32_t pid, uint16_t code)
    {
        int at = plant.registration_offset(name, r, wide);
        if (wide) {
            plant.write_u32(name, at, pid);
            plant.write_u16(name, at + 4, code);
        } else {
            plant.write_u16(name, at, (uint16_t)pid);
            plant.write_u16(name, at + 2, code);
        }
    }
    uint32_t registration_pid(int r, bool wide)
    {
        int at = plant.registration_offset(name, r, wide);
        return wide ? plant.read_u32(name, at) : plant.read_u16(name, at);
    }
    uint16_t registration_code(int r, bool wide)
    {
        return plant.read_u16(name, plant.registration_offset(name, r, wide) + (wide ? 4 : 2));
    }
};

/* Messages that the plant's recorder has got, once a marker sent after everything
 * else has arrived (the marker itself is dropped). */
std::vector<std::vector<uint8_t>> recorded(PlantProcess &plant, const std::string &slot, DWORD pid)
{
    // Works because a mailslot hands out messages in the order they were written: once the marker
    // is the last one in, whatever this process sent earlier is there as well. That also makes an
    // empty result meaningful, since it shows that nothing was sent and not that it was late.
    const uint32_t marker = 0x5EC7105Eu;
    EXPECT_EQ(notify_send(pid, (int)marker), 0) << "errno " << errno;
    // At most 500 tries 10 ms apart, about five seconds. A command that fails ends the loop early
    // and is reported as a marker that did not arrive.
    for (int i = 0; i < 500; i++) {
        std::string reply;
        if (!plant.try_command("messages " + slot, reply))
            break;
        std::vector<std::vector<uint8_t>> got = plant.messages(slot);
        if (!got.empty() && got.back() == code_bytes(marker)) {
            got.pop_back();
            // Emptied so that a second call in the same case returns only what was sent after this
            // one.
            plant.clear_messages(slot);
            return got;
        }
        Sleep(10);
    }
    ADD_FAILURE() << "the marker never reached " << slot;
    return {};
}

// Checks both places an error is reported in, so it has to follow the library call directly,
// before anything else can set either. Zero is a real expectation: cases store 1234 in errno
// beforehand, and a 0 afterwards shows that the library wrote it.
void expect_error(int code)
{
    EXPECT_EQ(errno, code);
    EXPECT_EQ(GetLastError(), (DWORD)code);
}

} // namespace

/* ---- opening ------------------------------------------------------------------ */

TEST(SectionOpen, OpensEachPlantLayoutAndLocksRecursively)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("open_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        EXPECT_EQ(section_open(s.name.c_str()), s.view) << "a second open is answered from the table";
        EXPECT_EQ(memcmp(s.view->name, s.name.c_str(), s.name.size() + 1), 0);

        // The owner field has 16 bits, so a larger id is compared by its low half.
        const uint16_t own = (uint16_t)GetCurrentProcessId();
        // Recursion after each step: two locks raise it to 1 and 2, two unlocks lower it to 1 and
        // 0. The owner stays set while the count is above 0 and is cleared by the last unlock
        // only.
        const int expected[] = {1, 2, 1, 0};
        for (int step = 0; step < 4; step++) {
            ASSERT_EQ(step < 2 ? section_lock(s.view) : section_unlock(s.view), 0) << "step " << step;
            EXPECT_EQ(plant.read_u32(s.name, OFF_RECURSION), (uint32_t)expected[step]) << "step " << step;
            EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), expected[step] ? own : 0) << "step " << step;
        }
        /* Released for real: the plant can take the lock now. */
        EXPECT_EQ(plant.command("lock " + s.name + " 1000"), "taken");
        plant.unlock(s.name);
    }
}

// The limit comes from the header: the name field runs from byte 76 to byte 108, which is 32 bytes
// with the terminating zero. 31 characters must work through open, lock and unlock; 32 must be
// refused by open and create alike.
TEST(SectionOpen, NameLengthsAndMissingSections)
{
    PlantProcess plant;
    std::string name31 = unique("n");
    // Pads to exactly 31 characters whatever the length of the process id: "qd_s1234_n" has 10 and
    // gets 21 more.
    name31 += std::string(31 - name31.size(), 'x');
    plant.create_section(name31, 16, Layout::Nt);
    SectionHeader *view = section_open(name31.c_str());
    ASSERT_NE(view, SECTION_OPEN_FAILED) << "errno " << errno;
    EXPECT_EQ(section_lock(view), 0) << "the 49-character mutex name fits";
    EXPECT_EQ(section_unlock(view), 0);

    std::string name32 = name31 + "y";
    // Both error places get a value the library would not report, so the zeros checked below
    // cannot be left over from earlier calls.
    SetLastError(1234);
    errno = 1234;
    EXPECT_EQ(section_open(name32.c_str()), SECTION_OPEN_FAILED);
    expect_error(0);
    errno = 1234;
    EXPECT_EQ(section_create(name32.c_str(), 16), nullptr);
    expect_error(0);

    std::string missing = unique("missing");
    EXPECT_EQ(section_open(missing.c_str()), SECTION_OPEN_FAILED);
    expect_error(ERROR_FILE_NOT_FOUND);
    // OpenFileMapping finds existing objects and cannot make one, so a handle here would mean that
    // the failed open created the section and still holds it.
    HANDLE left = OpenFileMappingA(FILE_MAP_READ, FALSE, ("Global\\" + missing).c_str());
    EXPECT_EQ(left, nullptr) << "opening left a section behind";
    if (left)
        CloseHandle(left);
}

/* An open must never create the section, not even for a moment: a section made
 * and closed again could meet the server creating the real one. Another thread
 * watches for the name while this one keeps opening it. */
TEST(SectionOpen, OpeningAMissingSectionNeverCreatesIt)
{
    const std::string missing = unique("never");
    const std::string path = "Global\\" + missing;
    // Shared by the two threads and captured by reference, so the watcher has to be joined before
    // these go out of scope.
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0}, watches{0};
    std::thread watcher([&] {
        while (!stop) {
            HANDLE h = OpenFileMappingA(FILE_MAP_READ, FALSE, path.c_str());
            if (h) {
                seen++;
                CloseHandle(h);
            }
            watches++;
        }
    });
    // Stops at the first sighting, which already settles the case. The check inside is an EXPECT
    // on purpose: an ASSERT would return with the watcher still joinable, and destroying such a
    // std::thread terminates the process.
    for (int i = 0; i < 3000 && seen == 0; i++)
        EXPECT_EQ(section_open(missing.c_str()), SECTION_OPEN_FAILED);
    stop = true;
    watcher.join();
    // Without one finished look by the watcher, a count of zero sightings would prove nothing.
    EXPECT_GT(watches, 0);
    EXPECT_EQ(seen, 0) << "the section existed while it was being opened";
}

/* A header is checked against the mapped view before anything trusts it. */
TEST(SectionOpen, RefusesDamagedHeaders)
{
    // Each case breaks one field of an nt section with 40 data bytes. There the data ends at 128 +
    // 40 = 168, where the waiters start: a length of 41 would reach into them, 100 lies inside the
    // header, and registrations at 160 would start before the waiters. A size of 300 ends the
    // section at 408, too early for the tables.
    struct Case {
        const char *label;
        int offset;
        uint32_t value;
    } cases[] = {
        {"no magic", 0, 0},
        {"size beyond the view", OFF_SIZE, 1u << 20},
        {"negative size", OFF_SIZE, 0x80000000u},
        {"negative data length", OFF_LENGTH, 0xFFFFFFFFu},
        {"data length over the waiters", OFF_LENGTH, 41},
        {"waiters before the data", OFF_WAITERS, 100},
        {"registrations before the waiters", OFF_REGS, 160},
        {"registrations beyond the end", OFF_REGS, 1u << 20},
        {"tables past the end", OFF_SIZE, 300},
    };
    PlantProcess plant;
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string name = unique("bad" + std::to_string(i++));
        plant.create_section(name, 40, Layout::Nt);
        // The magic is a 16-bit field; a 32-bit write would change the two bytes after it as well,
        // and the case would no longer test the magic alone.
        if (c.offset == 0)
            plant.write_u16(name, 0, 0);
        else
            plant.write_u32(name, c.offset, c.value);
        errno = 1234;
        EXPECT_EQ(section_open(name.c_str()), SECTION_OPEN_FAILED);
        expect_error(0);
    }

    /* An object the size of a bare header, with the magic and nothing else. */
    std::string name = unique("short");
    // The system maps whole pages and fills them with zeros, so fields beyond byte 76 read as 0
    // and do not fault. The refusal must therefore come from the checks on the header's values and
    // not from a failed access.
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, 76, ("Global\\" + name).c_str());
    ASSERT_NE(mapping, nullptr);
    uint16_t *magic = (uint16_t *)MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(magic, nullptr);
    *magic = SECTION_MAGIC;
    EXPECT_EQ(section_open(name.c_str()), SECTION_OPEN_FAILED);
    expect_error(0);
    UnmapViewOfFile(magic);
    CloseHandle(mapping);
}

/* Headers rewritten after the open are checked again by every operation: nothing
 * may reach outside the view. */
TEST(SectionOpen, HeaderDamagedAfterOpenIsRefusedByEveryOperation)
{
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[0], "later");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    char buffer[16] = {};

    // The false length makes a read of 4 bytes at 100000 look well within range, though the real
    // section is far smaller. Only a fresh check of the header against the view catches it, and it
    // is reported as error 0 and not as a range error.
    plant.write_u32(s.name, OFF_LENGTH, 0x7FFFFFF0u);
    errno = 1234;
    EXPECT_EQ(section_read(s.view, buffer, 4, 100000), -1);
    expect_error(0);
    // Repaired before the next field is broken, so that each refusal has a single cause.
    plant.write_u32(s.name, OFF_LENGTH, 40);

    // The offset stays positive but lies far outside the view. Claiming a slot has to fail too,
    // although it works on the waiters: the header is refused as a whole.
    plant.write_u32(s.name, OFF_REGS, 0x7FFFFFF0u);
    EXPECT_EQ(section_notify(s.view, 0), -1);
    expect_error(0);
    EXPECT_EQ(section_register(s.view, 5), -1);
    expect_error(0);
    EXPECT_EQ(section_claim_slot(s.view, 0), -1);
    expect_error(0);
    EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0) << "a refused operation leaves the lock alone";

    plant.write_u16(s.name, 0, 0);
    EXPECT_EQ(section_lock(s.view), -1);
    expect_error(0);
    EXPECT_EQ(section_lock(nullptr), -1);
    expect_error(0);
    // Carries the right magic but was not returned by an open or a create, so the magic alone must
    // not be enough to be accepted.
    SectionHeader stranger = {};
    stranger.magic = SECTION_MAGIC;
    EXPECT_EQ(section_lock(&stranger), -1) << "a view this process did not open";
    expect_error(0);
}

// Growing the table must lose neither the name nor the view of an earlier entry. The checks run in
// a second loop, after all 45 sections exist, so the first entries are looked up in the grown
// table. Locking each one shows that the entry still serves more than the name lookup.
TEST(SectionOpen, ViewTableKeepsEveryEntryWhenItGrows)
{
    std::vector<SectionHeader *> views;
    for (int i = 0; i < 45; i++) {
        SectionHeader *view = section_create(unique("g" + std::to_string(i)).c_str(), 8);
        ASSERT_NE(view, nullptr) << i << " errno " << errno;
        views.push_back(view);
    }
    for (int i = 0; i < 45; i++) {
        EXPECT_EQ(section_open(unique("g" + std::to_string(i)).c_str()), views[i]) << i;
        EXPECT_EQ(section_lock(views[i]), 0) << i;
        EXPECT_EQ(section_unlock(views[i]), 0) << i;
    }
    /* The table compares names case-sensitively (the system's object names do not):
     * another spelling is another entry. */
    EXPECT_NE(section_open(unique("G0").c_str()), views[0]);
}

/* ---- creating ----------------------------------------------------------------- */

TEST(SectionCreate, LaysOutTheHeaderForThePlatform)
{
    // Expected numbers, for a length of 9 on NT: it is rounded up to 10, so the waiters start at
    // 128 + 10 = 138. Ten 6-byte and ten 8-byte slots take 140 bytes, which puts the registrations
    // at 278. Legacy rounds to 12 and has the 8-byte slots alone: 128 + 12 = 140, and 140 + 80 =
    // 220. The section is 108 bytes longer than its size field, so 662 and 476 bytes in all.
    struct Case {
        int platform;
        int32_t length, size, waiters, registrations;
    } cases[] = {
        {SYS_PLATFORM_NT, 9, 10 + 544, 138, 278},
        {SYS_PLATFORM_NT, 12, 12 + 544, 140, 280},
        {SYS_PLATFORM_LEGACY, 9, 12 + 356, 140, 220},
        {SYS_PLATFORM_LEGACY, 12, 12 + 356, 140, 220},
    };
    PlantProcess plant;
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(i);
        sys_seam_platform_id(c.platform);
        std::string name = unique("c" + std::to_string(i++));
        SectionHeader *view = section_create(name.c_str(), c.length);
        ASSERT_NE(view, nullptr) << "errno " << errno;
        std::vector<uint8_t> bytes = plant.read(name, 0, 108 + c.size);
        ASSERT_EQ(bytes.size(), (size_t)(108 + c.size)) << "the section is size + 108 bytes";
        EXPECT_EQ(plant.read_u16(name, 0), SECTION_MAGIC);
        EXPECT_EQ(plant.read_u32(name, OFF_SIZE), (uint32_t)c.size);
        // The field at 8 holds 76, the offset where the name is read below; the one at 32 holds
        // 108, the offset of the busy count.
        EXPECT_EQ(plant.read_u32(name, 8), 76u);
        EXPECT_EQ(plant.read_u32(name, 32), 108u);
        EXPECT_EQ(std::string((const char *)&bytes[76]), name);
        EXPECT_EQ(plant.read_u32(name, OFF_LENGTH), (uint32_t)c.length);
        EXPECT_EQ(plant.read_u32(name, OFF_WAITERS), (uint32_t)c.waiters);
        EXPECT_EQ(plant.read_u32(name, OFF_REGS), (uint32_t)c.registrations);
        // Data, slots and registrations must all start as zero, since a zero id marks an entry as
        // empty and any other count or flag would look like a waiter or a pending notification.
        for (size_t b = 128; b < bytes.size(); b++)
            ASSERT_EQ(bytes[b], 0) << "byte " << b;
        /* The library made the mutex under the server's name: the plant can lock it. */
        EXPECT_EQ(plant.command("lock " + name + " 1000"), "taken");
        plant.unlock(name);
        EXPECT_EQ(section_lock(view), 0);
        EXPECT_EQ(section_unlock(view), 0);
    }
}

// Creating a name that exists hands back the existing section with its own length and data, here
// 40 bytes and not the 8 asked for. The lower-level section_map_new is stricter: it refuses the
// name and must leave the bytes as they are.
TEST(SectionCreate, ExistingSectionsAreOpenedNotRemade)
{
    PlantProcess plant;
    std::string name = unique("exists");
    plant.create_section(name, 40, Layout::NtOld);
    plant.write_u32(name, OFF_DATA, 0xA5A5A5A5u);
    SectionHeader *view = section_create(name.c_str(), 8);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->data_length, 40);
    EXPECT_EQ(plant.read_u32(name, OFF_DATA), 0xA5A5A5A5u);

    std::string other = unique("mapnew");
    plant.create_section(other, 40, Layout::Nt);
    errno = 0;
    // 584 is the size field of an nt section with 40 data bytes, 40 + 544, so the request is valid
    // and the name is the only reason to refuse it.
    EXPECT_EQ(section_map_new(other.c_str(), 584), SECTION_OPEN_FAILED);
    expect_error(ERROR_ALREADY_EXISTS);
    EXPECT_EQ(plant.read_u32(other, OFF_LENGTH), 40u) << "the existing header is untouched";

    EXPECT_EQ(section_create(unique("neg").c_str(), -1), nullptr);
    expect_error(SECTION_ERR_RANGE);
    // The header goes on for 20 bytes after the first 108, up to the data at 128. A size of 19
    // gives 127 bytes, one too few.
    EXPECT_EQ(section_map_new(unique("tiny").c_str(), 19), SECTION_OPEN_FAILED) << "no room for the header";
    expect_error(SECTION_ERR_RANGE);
}

/* ---- the lock ----------------------------------------------------------------- */

TEST(SectionLock, ProcessIdsOf0x8000AndAbove)
{
    // Set before any section call, so that the library sees this id throughout. 0x8123 is 33059,
    // but -32477 when taken as a signed 16-bit value: an owner compared with its sign extended
    // would not be recognised as the own id at the second lock.
    sys_seam_process_id(0x8123);
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[0], "bigpid");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    const int expected[] = {1, 2, 1, 0};
    for (int step = 0; step < 4; step++) {
        ASSERT_EQ(step < 2 ? section_lock(s.view) : section_unlock(s.view), 0);
        EXPECT_EQ(plant.read_u32(s.name, OFF_RECURSION), (uint32_t)expected[step]) << "step " << step;
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), expected[step] ? 0x8123 : 0) << "step " << step;
    }
}

// Windows marks a mutex as abandoned when its owner ends without releasing it, and the next wait
// gets ownership along with a special result. That result must count as success, with owner and
// recursion set afresh for the new holder.
TEST(SectionLock, MutexAbandonedByADeadHolderIsTaken)
{
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[0], "abandon");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    ASSERT_EQ(section_lock(s.view), 0); /* keeps the mutex handle beyond the plant's life */
    ASSERT_EQ(section_unlock(s.view), 0);
    // The handle from the first lock above keeps the mutex object alive here; without it the
    // object would vanish with the plant and the next lock would find no abandoned mutex.
    plant.exit_holding_lock(s.name);
    ASSERT_EQ(section_lock(s.view), 0) << "errno " << errno;
    EXPECT_EQ((uint16_t)s.view->lock_owner, (uint16_t)GetCurrentProcessId());
    EXPECT_EQ(s.view->recursion_count, 1);
    EXPECT_EQ(section_unlock(s.view), 0);
    EXPECT_EQ(s.view->lock_owner, 0);
}

namespace {
// Lives on the test's stack, so the test waits for the thread to end before it reads or drops it.
struct UnlockArgs {
    SectionHeader *view;
    int result;
    // The last error belongs to a thread, so the thread has to fetch its own; the test could not
    // read it from outside.
    DWORD error;
};
DWORD WINAPI unlock_from_other_thread(void *p)
{
    UnlockArgs *a = (UnlockArgs *)p;
    a->result = section_unlock(a->view);
    a->error = GetLastError();
    return 0;
}
} // namespace

/* A release that fails leaves the holder's owner and recursion fields as they were. */
TEST(SectionLock, FailedReleaseChangesNothing)
{
    SectionHeader *view = section_create(unique("release").c_str(), 8);
    ASSERT_NE(view, nullptr);
    // Depth 1 covers the release that would clear the owner, depth 2 the one that would only lower
    // the count. The other thread is in the same process and so matches the owner field; it is the
    // mutex, owned by a thread, that refuses the release. The fields may therefore change only
    // once the release is known to work.
    for (int depth = 1; depth <= 2; depth++) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; i++)
            ASSERT_EQ(section_lock(view), 0);
        UnlockArgs args = {view, 0, 0};
        HANDLE thread = CreateThread(NULL, 0, unlock_from_other_thread, &args, 0, NULL);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(args.result, -1);
        EXPECT_EQ(args.error, (DWORD)ERROR_NOT_OWNER);
        EXPECT_EQ((uint16_t)view->lock_owner, (uint16_t)GetCurrentProcessId());
        EXPECT_EQ(view->recursion_count, depth);
        // The failed attempt must not have used up a level: exactly as many unlocks as locks bring
        // the count back to 0.
        for (int i = 0; i < depth; i++)
            ASSERT_EQ(section_unlock(view), 0);
        EXPECT_EQ(view->lock_owner, 0);
        EXPECT_EQ(view->recursion_count, 0);
    }
    EXPECT_EQ(section_unlock(view), -1) << "one release per lock taken";
    expect_error(ERROR_NOT_OWNER);
}

// The mutex handle comes with the first lock and not with the open. An unlock before that is
// reported as an invalid handle, whereas one after the lock was fully released is reported as not
// being the owner.
TEST(SectionLock, UnlockBeforeAnyLockHasNoHandle)
{
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[0], "nohandle");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    EXPECT_EQ(section_unlock(s.view), -1);
    expect_error(ERROR_INVALID_HANDLE);
}

/* Another process may damage the header while we hold the lock: the unlock must
 * still release the mutex, or no process could ever take it again. */
TEST(SectionLock, UnlockReleasesEvenWhenTheHeaderWasDamagedMeanwhile)
{
    struct Case {
        const char *label;
        int offset;
        uint32_t value;
        int result; /* of the unlock: a view without its magic is reported */
    } cases[] = {
        {"registration offset", OFF_REGS, 0x7FFFFFF0u, 0},
        {"size", OFF_SIZE, 1u << 20, 0},
        {"data length", OFF_LENGTH, 0xFFFFFFFFu, 0},
        {"magic", 0, 0, -1},
    };
    PlantProcess plant;
    int i = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        PlantSection s(plant, LAYOUTS[0], "dmg" + std::to_string(i++));
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        // Saves the original bytes so that the same section can be repaired and locked again at
        // the end. For the magic this covers the two bytes behind it too.
        std::vector<uint8_t> before = plant.read(s.name, c.offset, 4);
        ASSERT_EQ(section_lock(s.view), 0);
        // Locked twice so that the inner and the final unlock both run against the damaged header.
        // Without the magic both return -1, yet the count still has to fall to 1 and then to 0.
        ASSERT_EQ(section_lock(s.view), 0);
        if (c.offset == 0)
            plant.write_u16(s.name, 0, 0);
        else
            plant.write_u32(s.name, c.offset, c.value);
        EXPECT_EQ(section_unlock(s.view), c.result) << "an inner unlock";
        EXPECT_EQ(plant.read_u32(s.name, OFF_RECURSION), 1u);
        errno = 1234;
        EXPECT_EQ(section_unlock(s.view), c.result);
        if (c.result < 0)
            expect_error(0);
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0);
        std::string reply;
        // A cleared owner field does not prove that the mutex is free, and this process could take
        // it again anyway if it still held it. Only another process taking it settles the
        // question.
        EXPECT_TRUE(plant.try_command("lock " + s.name + " 2000", reply)) << "the mutex stayed held: " << reply;
        EXPECT_EQ(reply, "taken");
        plant.unlock(s.name);
        plant.write(s.name, c.offset, before);
        EXPECT_EQ(section_lock(s.view), 0) << "usable again once repaired";
        EXPECT_EQ(section_unlock(s.view), 0);
    }
}

/* ---- data --------------------------------------------------------------------- */

TEST(SectionData, ReadsAndWritesWithinTheDataLength)
{
    // With 41 data bytes a copy of 4 may start at 37 at the latest, since 37 + 4 = 41; at 38 it is
    // refused. The odd length shows that the limit is the length itself and not the rounded space
    // before the waiters.
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[1], "data", 41);
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    const uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[4] = {};
    EXPECT_EQ(section_write(s.view, in, 4, 37), 0);
    EXPECT_EQ(plant.read(s.name, OFF_DATA + 37, 4), std::vector<uint8_t>(in, in + 4));
    plant.write(s.name, OFF_DATA + 10, {9, 8, 7, 6});
    EXPECT_EQ(section_read(s.view, out, 4, 10), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(section_read(s.view, out, 0, 41), 0) << "an empty copy at the end";

    struct Case {
        // The INT_MAX pairs are there for the sum: INT_MAX + 1 does not fit an int, so a check
        // that adds count and offset could wrap to a negative number and let the copy through.
        int count, offset;
    } refused[] = {{4, 38}, {42, 0}, {-1, 0}, {4, -1}, {INT_MAX, 1}, {1, INT_MAX}};
    for (const Case &c : refused) {
        SCOPED_TRACE(std::to_string(c.count) + " at " + std::to_string(c.offset));
        errno = 0;
        EXPECT_EQ(section_write(s.view, in, c.count, c.offset), -1);
        expect_error(SECTION_ERR_RANGE);
        EXPECT_EQ(section_read(s.view, out, c.count, c.offset), -1);
        expect_error(SECTION_ERR_RANGE);
    }
    EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0) << "a refused copy is unlocked";
    // These bytes come from the first write, which put 1 to 4 at 37 to 40. Their survival shows
    // that the refused write at 38 copied nothing, not even the part that would have fitted.
    EXPECT_EQ(plant.read(s.name, OFF_DATA + 38, 3), (std::vector<uint8_t>{2, 3, 4}));
}

/* ---- notification ------------------------------------------------------------- */

TEST(SectionNotify, WakesWaitersAndCountsForTheOthers)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("wake_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        std::string slot = mailslot_of(s.fake_pid(), lc.platform);
        plant.serve_mailslot(slot);

        // One slot for each outcome: slot 3 waits and gets a message, slot 4 does not wait and has
        // its pending count raised, and slot 6 is already at the highest count. The plant never
        // clears slot 3's flag, so that slot is sent to again further down.
        s.set_slot(3, s.fake_pid(), 1, 0);
        s.set_slot(4, s.fake_pid(), 0, 2);
        s.set_slot(6, s.fake_pid(), 0, 0x7FFF);
        // Raises the busy count to 1. The first of the three notifications lowers it to 0 and the
        // other two must leave it there.
        ASSERT_EQ(section_begin_update(s.view), 0);
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 1);
        EXPECT_EQ(section_notify(s.view, 3), 0);
        EXPECT_EQ(section_notify(s.view, 4), 0);
        EXPECT_EQ(section_notify(s.view, 6), 0);
        EXPECT_EQ(recorded(plant, slot, s.fake_pid()), std::vector<std::vector<uint8_t>>{CODE_32});
        EXPECT_EQ(s.slot_pending(3), 0);
        EXPECT_EQ(s.slot_pending(4), 3);
        EXPECT_EQ(s.slot_pending(6), 0x7FFF) << "the count stops at its maximum instead of turning negative";
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 0) << "one update ended, never below 0";

        EXPECT_EQ(section_notify(s.view, 11), -1);
        expect_error(SECTION_ERR_RANGE);
        EXPECT_EQ(section_notify(s.view, -1), -1);
        expect_error(SECTION_ERR_RANGE);
        EXPECT_EQ(s.slot_pending(4), 3);

        /* Slot 0: every slot of the table in use, waiting or not, empty or not. */
        ASSERT_EQ(section_notify(s.view, 0), 0);
        EXPECT_EQ(recorded(plant, slot, s.fake_pid()), std::vector<std::vector<uint8_t>>{CODE_32});
        // Slot 3 still waits and got a message, so its count stays 0. Slot 4 goes from 3 to 4,
        // slot 6 stays at its maximum, and the others go from 0 to 1 although no process holds
        // them.
        for (int k = 1; k <= 10; k++)
            EXPECT_EQ(s.slot_pending(k), k == 3 ? 0 : k == 4 ? 4 : k == 6 ? 0x7FFF : 1) << "slot " << k;
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 0);
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0);
    }
}

/* Registrations fire once, with their code widened with its sign. */
TEST(SectionNotify, RegistrationsFireOnce)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("reg_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        std::string slot = mailslot_of(s.fake_reg_pid(), lc.platform);
        plant.serve_mailslot(slot);
        // The last of the 32 entries, so the scan has to cover the whole table. 0xFFFE is -2 in 16
        // bits and goes out as 0xFFFFFFFE; widened without its sign it would arrive as 0x0000FFFE.
        s.set_registration(31, lc.wide_regs, s.fake_reg_pid(), 0xFFFE);
        if (lc.layout == Layout::Nt) /* the 16-bit table is not the one in use */
            s.set_registration(0, false, NARROW_FAKE_PID, 77);

        ASSERT_EQ(section_notify(s.view, 0), 0);
        EXPECT_EQ(recorded(plant, slot, s.fake_reg_pid()), std::vector<std::vector<uint8_t>>{code_bytes(0xFFFFFFFE)});
        EXPECT_EQ(s.registration_pid(31, lc.wide_regs), 0u);
        // Firing cleared the entry, so a second notification has nobody left to tell.
        ASSERT_EQ(section_notify(s.view, 0), 0);
        EXPECT_TRUE(recorded(plant, slot, s.fake_reg_pid()).empty());
        if (lc.layout == Layout::Nt) {
            EXPECT_EQ(s.registration_pid(0, false), NARROW_FAKE_PID);
        }

        s.set_registration(2, lc.wide_regs, s.fake_reg_pid(), 5);
        ASSERT_EQ(section_notify(s.view, 7), 0);
        EXPECT_EQ(s.registration_pid(2, lc.wide_regs), s.fake_reg_pid()) << "only slot 0 fires registrations";
    }
}

/* notify_others leaves the caller's entries alone, and treats empty slots by the
 * platform's rules. */
TEST(SectionNotify, OthersSkipTheCaller)
{
    // The layout is an index into LAYOUTS, k is the argument given to notify_others, and counted
    // tells whether the empty slot 5 gets its pending count raised. With k = 0 only nt counts it;
    // when slot 5 is named directly only legacy does.
    struct EmptyCase {
        int layout;
        int k;
        bool counted;
    } empties[] = {
        {0, 0, true}, {0, 5, false}, {1, 0, false}, {1, 5, false}, {2, 0, false}, {2, 5, true},
    };
    const DWORD own = GetCurrentProcessId();
    for (const EmptyCase &e : empties) {
        const LayoutCase &lc = LAYOUTS[e.layout];
        SCOPED_TRACE(std::string(lc.label) + " k=" + std::to_string(e.k));
        PlantProcess plant;
        PlantSection s(plant, lc, "oth" + std::to_string(e.layout) + "_" + std::to_string(e.k));
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        std::string slot = mailslot_of(s.fake_pid(), lc.platform);
        plant.serve_mailslot(slot);
        // Odd slots belong to the caller and even ones to the other process; slot 5 stays empty.
        // Slots 2 and 3 then also wait, one for each side, and so do registrations 0 and 1 split
        // between the caller and the other.
        for (int k = 1; k <= 10; k++)
            if (k != 5)
                s.set_slot(k, k % 2 ? own : s.fake_pid(), 0, 0);
        s.set_slot(2, s.fake_pid(), 1, 0);
        s.set_slot(3, own, 1, 0);
        s.set_registration(0, lc.wide_regs, own, 1);
        s.set_registration(1, lc.wide_regs, s.fake_reg_pid(), 2);
        ASSERT_EQ(section_begin_update(s.view), 0);

        ASSERT_EQ(section_notify_others(s.view, e.k), 0);
        EXPECT_EQ(s.slot_pending(5), e.counted ? 1 : 0) << "the empty slot";
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 0);
        if (e.k == 0) {
            EXPECT_EQ(recorded(plant, slot, s.fake_pid()),
                      (std::vector<std::vector<uint8_t>>{CODE_32, code_bytes(2)}));
            // The caller's odd slots stay at 0, and so does slot 2, which waits and was sent a
            // message. That leaves 4, 6, 8 and 10 with a count of 1.
            for (int k = 1; k <= 10; k++) {
                if (k != 5) {
                    EXPECT_EQ(s.slot_pending(k), k % 2 || k == 2 ? 0 : 1) << "slot " << k;
                }
            }
            EXPECT_EQ(s.registration_pid(0, lc.wide_regs), lc.wide_regs ? own : (uint16_t)own);
            EXPECT_EQ(s.registration_pid(1, lc.wide_regs), 0u);
        }
        ASSERT_EQ(section_notify_others(s.view, 3), 0);
        EXPECT_EQ(s.slot_pending(3), 0) << "the caller's own waiting slot";
        ASSERT_EQ(section_notify_others(s.view, 4), 0);
        // After k = 0 the slot had been counted once already, so this call makes it 2; in the k =
        // 5 cases it is the first.
        EXPECT_EQ(s.slot_pending(4), e.k == 0 ? 2 : 1);
    }
}

/* ---- slots -------------------------------------------------------------------- */

TEST(SectionSlots, ClaimTakesASlotOrClearsThemAll)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("claim_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        // The own id as the slot table stores it: a 16-bit table keeps the low half only.
        const DWORD own = lc.wide_slots ? GetCurrentProcessId() : (uint16_t)GetCurrentProcessId();
        for (int k = 1; k <= 10; k++)
            s.set_slot(k, s.fake_pid(), 1, 3);
        // Two updates are opened because each of the two claims below has to end one: the count
        // goes from 2 to 1 and then to 0.
        ASSERT_EQ(section_begin_update(s.view), 0);
        ASSERT_EQ(section_begin_update(s.view), 0);

        // The return value is the id that held the slot before. Claiming also drops that holder's
        // flag and count, while the neighbouring slot keeps its own. With slot 0 the result is the
        // number of slots cleared, and the caller takes none of them.
        EXPECT_EQ(section_claim_slot(s.view, 6), (int)s.fake_pid());
        EXPECT_EQ(s.slot_pid(6), own);
        EXPECT_EQ(s.slot_waiting(6), 0);
        EXPECT_EQ(s.slot_pending(6), 0);
        EXPECT_EQ(s.slot_pending(7), 3);
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 1);

        EXPECT_EQ(section_claim_slot(s.view, 0), 10);
        for (int k = 1; k <= 10; k++) {
            EXPECT_EQ(s.slot_pid(k), 0u) << k;
            EXPECT_EQ(s.slot_waiting(k) + s.slot_pending(k), 0) << k;
        }
        EXPECT_EQ(plant.read_u16(s.name, OFF_BUSY), 0);
        EXPECT_EQ(section_claim_slot(s.view, 11), -1);
        expect_error(SECTION_ERR_RANGE);
    }
}

// Registering writes to each registration table the layout has, so nt must show the entry in both.
// Entry 0 is taken beforehand, which sends the own entry to 1. A second call with another code
// must reuse it, leaving entry 2 empty, and unregistering must clear it from both tables.
TEST(SectionSlots, RegisterAndUnregister)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("regs_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        const DWORD own = GetCurrentProcessId();
        const bool has16 = lc.layout != Layout::Legacy, has32 = lc.layout != Layout::NtOld;
        if (has16)
            s.set_registration(0, false, NARROW_FAKE_PID, 9);
        if (has32)
            s.set_registration(0, true, WIDE_FAKE_PID, 9);

        ASSERT_EQ(section_register(s.view, 44), 0);
        // -3 is stored in 16 bits as 0xFFFD, replacing the 44 from the call before.
        ASSERT_EQ(section_register(s.view, -3), 0) << "the own entry gets the new code";
        if (has16) {
            EXPECT_EQ(s.registration_pid(1, false), (uint16_t)own);
            EXPECT_EQ(s.registration_code(1, false), 0xFFFD);
            EXPECT_EQ(s.registration_pid(2, false), 0u);
        }
        if (has32) {
            EXPECT_EQ(s.registration_pid(1, true), own);
            EXPECT_EQ(s.registration_code(1, true), 0xFFFD);
            EXPECT_EQ(s.registration_pid(2, true), 0u);
        }
        ASSERT_EQ(section_unregister(s.view), 0);
        if (has16) {
            EXPECT_EQ(s.registration_pid(1, false), 0u);
        }
        if (has32) {
            EXPECT_EQ(s.registration_pid(1, true), 0u);
        }
        EXPECT_EQ(section_unregister(s.view), -1) << "nothing left to clear";

        /* Full tables: the 32-bit table decides when there is one. */
        for (int r = 0; r < 32; r++) {
            if (has16)
                s.set_registration(r, false, NARROW_FAKE_PID, 9);
            // On nt only the 16-bit table is filled; the wide one still has free entries, so
            // registering succeeds there. On the other two layouts the single table is full and
            // the call fails.
            if (has32 && lc.layout == Layout::Legacy)
                s.set_registration(r, true, WIDE_FAKE_PID, 9);
        }
        EXPECT_EQ(section_register(s.view, 1), lc.layout == Layout::Nt ? 0 : -1);
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0);
    }
}

// None of these calls may sleep, as nobody would wake them. Without an update under way the wait
// returns 0 and does not even claim the slot. With one, a pending count is used up instead of
// sleeping: 2 falls to 1 in wait_update and to 0 in wait_slot.
TEST(SectionSlots, WaitsReturnAtOnceWhenNothingIsOwed)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("wait_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        const DWORD own = lc.wide_slots ? GetCurrentProcessId() : (uint16_t)GetCurrentProcessId();

        EXPECT_EQ(section_wait_update(s.view, 2), 0) << "no update under way";
        EXPECT_EQ(s.slot_pid(2), 0u);

        ASSERT_EQ(section_begin_update(s.view), 0);
        s.set_slot(2, 0, 0, 2); /* raised while the slot was empty */
        EXPECT_EQ(section_wait_update(s.view, 2), 0);
        EXPECT_EQ(s.slot_pid(2), own);
        EXPECT_EQ(s.slot_pending(2), 1);
        EXPECT_EQ(section_wait_slot(s.view, 2), 0);
        EXPECT_EQ(s.slot_pending(2), 0);
        EXPECT_EQ(s.slot_waiting(2), 0);

        // A slot held by another process cannot be waited on, and its pending count must not be
        // used up by the attempt.
        s.set_slot(8, s.fake_pid(), 0, 1);
        EXPECT_EQ(section_wait_slot(s.view, 8), -1);
        expect_error(SECTION_ERR_RANGE);
        EXPECT_EQ(s.slot_pending(8), 1);
        // Slots run from 1 to 10, and 0 does not mean all slots here as it does for notify and
        // claim. The two calls report the same bad slot differently: wait_slot with error 0,
        // wait_update with the range error.
        const int bad[] = {0, 11, -1};
        for (int k : bad) {
            EXPECT_EQ(section_wait_slot(s.view, k), -1) << k;
            expect_error(0);
            EXPECT_EQ(section_wait_update(s.view, k), -1) << k;
            expect_error(SECTION_ERR_RANGE);
        }
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0);
    }
}

/* The 16-bit tables keep the low 16 bits of a large id and must still know it. */
TEST(SectionSlots, LargeProcessIdsInThe16BitTables)
{
    sys_seam_process_id(0x8123);
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[1], "bigslot");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    s.set_slot(4, 0x8123, 0, 1);
    EXPECT_EQ(section_wait_slot(s.view, 4), 0) << "the slot is the own one";
    ASSERT_EQ(section_register(s.view, 5), 0);
    ASSERT_EQ(section_register(s.view, 6), 0);
    EXPECT_EQ(s.registration_pid(0, false), 0x8123u);
    EXPECT_EQ(s.registration_code(0, false), 6);
    EXPECT_EQ(s.registration_pid(1, false), 0u) << "one entry per process";
    // The previous holder comes back as the positive number 0x8123; with its sign extended it
    // would be negative and look like a failure.
    EXPECT_EQ(section_claim_slot(s.view, 4), 0x8123);
    EXPECT_EQ(section_unregister(s.view), 0);
}

/* ---- waiting for a notification ------------------------------------------------- */

namespace {

// Atomic because the callback may run on the library's reader thread while the test reads the
// count. It starts at 0 in each case, since each case is its own process.
std::atomic<int> codes_delivered{0};
void count_code(int) { codes_delivered++; }

struct WaitArgs {
    SectionHeader *view;
    int k;
    // Starts at 99, which is neither the success value 0 nor the failure value -1, so a thread
    // that has not finished cannot pass for one that has.
    std::atomic<int> result{99};
};

DWORD WINAPI wait_in_thread(void *p)
{
    WaitArgs *a = (WaitArgs *)p;
    a->result = section_wait_slot(a->view, a->k);
    return 0;
}

/* The waiting flag of slot k of a library-made platform-2 section, by offsets. */
volatile int16_t *waiting_flag(SectionHeader *view, int k)
{
    // Adds to the stored table offset the 60 bytes of the ten 6-byte slots, then 8 bytes for each
    // wide slot before k, then 4 to step over the id. With 16 data bytes the table starts at 144,
    // so slot 5 has its flag at 144 + 60 + 32 + 4 = 240. The pointer is volatile because a waiting
    // thread changes the value.
    int32_t w = *(int32_t *)((char *)view + OFF_WAITERS);
    return (volatile int16_t *)((char *)view + w + 60 + (k - 1) * 8 + 4);
}

} // namespace

namespace {
/* A callback that stays inside the dispatcher lock for HOLD_CODE until released. */
const int HOLD_CODE = 777;
// The first event tells the test that the callback is running, the second lets it return. Both
// must exist before the callback is installed.
HANDLE hold_entered, hold_release;
void hold_in_callback(int code)
{
    codes_delivered++;
    if (code == HOLD_CODE) {
        SetEvent(hold_entered);
        // The time limit lets the dispatcher go on even if the test fails before it sets the
        // event.
        WaitForSingleObject(hold_release, 20000);
    }
}

/* The code as another process writes it: the reader thread delivers it. */
void send_through_mailslot(int code)
{
    // Goes through the mailslot because notify_send to the own process runs the callback before it
    // returns: with HOLD_CODE the test's own thread would then sit in the callback, waiting for an
    // event that it should set itself.
    char name[20];
    notify_mailslot_name(GetCurrentProcessId(), name, sizeof name);
    HANDLE h = mailslot_open_write(name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "errno " << errno;
    const char bytes[4] = {(char)code, (char)(code >> 8), (char)(code >> 16), (char)(code >> 24)};
    EXPECT_EQ(mailslot_write(h, bytes, 4), 4);
    CloseHandle(h);
}

volatile int32_t *slot_pid_of(SectionHeader *view, int k)
{
    // The id is the 32-bit field directly before the waiting flag.
    return (volatile int32_t *)((char *)waiting_flag(view, k) - 4);
}

template <class Predicate> bool within(DWORD ms, Predicate done)
{
    // The unsigned difference stays right when the tick count wraps around to 0. The condition is
    // tried once more after the time is up, so a success during the last sleep still counts.
    for (DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(2))
        if (done())
            return true;
    return done();
}
} // namespace

/* The notifier sends 32 the moment it sees the waiting flag, so the flag may only
 * become visible once the waiter's delivery gate is closed: the code is then held
 * until the wait has begun instead of being lost before it. Closing the gate waits
 * for a running callback, so while one holds the dispatcher lock the waiter has
 * claimed its slot but must not have published its flag. */
TEST(SectionWait, FlagIsPublishedOnlyOnceTheGateIsClosed)
{
    // Manual-reset events, so once set they stay set and it does not matter whether the other side
    // is already waiting.
    hold_entered = CreateEventA(NULL, TRUE, FALSE, NULL);
    hold_release = CreateEventA(NULL, TRUE, FALSE, NULL);
    ASSERT_EQ(notify_install(hold_in_callback), nullptr);
    SectionHeader *view = section_create(unique("gate").c_str(), 16);
    ASSERT_NE(view, nullptr);
    send_through_mailslot(HOLD_CODE);
    // The callback has to be inside the dispatcher lock before the waiter starts; otherwise the
    // waiter could close the gate at once and publish its flag, and the check below would fail for
    // no reason.
    ASSERT_EQ(WaitForSingleObject(hold_entered, 5000), WAIT_OBJECT_0);

    WaitArgs args;
    args.view = view;
    args.k = 5;
    HANDLE thread = CreateThread(NULL, 0, wait_in_thread, &args, 0, NULL);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(within(5000, [&] { return *slot_pid_of(view, 5) == (int32_t)GetCurrentProcessId(); }))
        << "the waiter never claimed its slot";
    Sleep(200); /* time enough for a flag published too early */
    EXPECT_EQ(*waiting_flag(view, 5), 0) << "the flag was published with the gate still open";

    SetEvent(hold_release);
    EXPECT_TRUE(within(5000, [&] { return *waiting_flag(view, 5) != 0; })) << "the waiter never published its flag";
    // Sent as soon as the flag is visible, possibly before the waiter has gone to sleep. That is
    // the moment in which an open gate would lose the code.
    ASSERT_EQ(section_notify(view, 5), 0);
    DWORD waited = WaitForSingleObject(thread, 5000);
    if (waited != WAIT_OBJECT_0) {
        notify_send(GetCurrentProcessId(), 1); /* free the stuck waiter so the failure is reported */
        WaitForSingleObject(thread, 5000);
    }
    CloseHandle(thread);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the notification was lost";
    EXPECT_EQ(args.result, 0);
    EXPECT_EQ(*waiting_flag(view, 5), 0);
    EXPECT_EQ(view->lock_owner, 0);
    notify_uninstall();
    // Closed only after the callback is uninstalled, as it uses both handles.
    CloseHandle(hold_entered);
    CloseHandle(hold_release);
}

/* A slot that another process claimed while we slept keeps its owner's waiting
 * flag when our wait ends. */
TEST(SectionWait, EndOfTheWaitLeavesAnotherClaimantsFlag)
{
    for (const LayoutCase &lc : LAYOUTS) {
        SCOPED_TRACE(lc.label);
        PlantProcess plant;
        PlantSection s(plant, lc, std::string("claimed_") + lc.label);
        ASSERT_NE(s.view, SECTION_OPEN_FAILED);
        ASSERT_EQ(notify_install(count_code), nullptr);
        WaitArgs args;
        args.view = s.view;
        args.k = 4;
        HANDLE thread = CreateThread(NULL, 0, wait_in_thread, &args, 0, NULL);
        ASSERT_NE(thread, nullptr);
        // The slot must not be overwritten before the waiter has published its flag, or the
        // waiter's own write would come later and hide what is being tested.
        EXPECT_TRUE(within(5000, [&] { return s.slot_waiting(4) != 0; }));

        s.set_slot(4, s.fake_pid(), 1, 0); /* claimed by another process, which waits */
        // The code is sent directly and not through section_notify, so that the slot holds just
        // what the line above wrote when the waiter wakes and looks at it.
        ASSERT_EQ(notify_send(GetCurrentProcessId(), (int)NOTIFY_SECTION_UPDATED), 0);
        ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(args.result, 0);
        EXPECT_EQ(s.slot_pid(4), s.fake_pid());
        EXPECT_EQ(s.slot_waiting(4), 1) << "the other process's flag was wiped";
        EXPECT_EQ(plant.read_u16(s.name, OFF_OWNER), 0);
        notify_uninstall();
    }
}

/* A code delivered before the wait began is not the awaited one. */
TEST(SectionWait, EarlierDeliveriesDoNotEndTheWait)
{
    ASSERT_EQ(notify_install(count_code), nullptr);
    SectionHeader *view = section_create(unique("stale").c_str(), 16);
    ASSERT_NE(view, nullptr);
    // Delivered on this thread before the call returns, which is why the count can be checked
    // right away.
    ASSERT_EQ(notify_send(GetCurrentProcessId(), (int)NOTIFY_SCAN), 0);
    ASSERT_EQ(codes_delivered, 1);

    WaitArgs args;
    args.view = view;
    args.k = 1;
    HANDLE thread = CreateThread(NULL, 0, wait_in_thread, &args, 0, NULL);
    ASSERT_NE(thread, nullptr);
    // A timeout is the wanted result: the thread still sleeps after 300 ms, so the earlier
    // delivery did not count. The pause also gives it time to publish its flag before the
    // notification.
    EXPECT_EQ(WaitForSingleObject(thread, 300), (DWORD)WAIT_TIMEOUT);
    ASSERT_EQ(section_notify(view, 1), 0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(args.result, 0);
    // One for the early code and one for the notification: the code that ends a wait still reaches
    // the installed callback.
    EXPECT_EQ(codes_delivered, 2);
    notify_uninstall();
}

/* A second process (the plant) sends the code into the waiter's mailslot. */
TEST(SectionWait, CodeFromAnotherProcessEndsTheWait)
{
    ASSERT_EQ(notify_install(count_code), nullptr);
    PlantProcess plant;
    PlantSection s(plant, LAYOUTS[0], "remote");
    ASSERT_NE(s.view, SECTION_OPEN_FAILED);
    WaitArgs args;
    args.view = s.view;
    args.k = 9;
    HANDLE thread = CreateThread(NULL, 0, wait_in_thread, &args, 0, NULL);
    ASSERT_NE(thread, nullptr);
    DWORD start = GetTickCount();
    // The plant sends without looking at the slot, so a code sent before the flag is up could be
    // delivered before the wait begins and would not end it.
    while (s.slot_waiting(9) == 0 && GetTickCount() - start < 5000)
        Sleep(5);
    EXPECT_EQ(s.slot_pid(9), GetCurrentProcessId());
    plant.send_code(GetCurrentProcessId(), NOTIFY_SECTION_UPDATED);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(args.result, 0);
    // The plant only sent a message and did not touch the section, so it is the waiter itself that
    // clears its flag on waking.
    EXPECT_EQ(s.slot_waiting(9), 0);
    notify_uninstall();
}
