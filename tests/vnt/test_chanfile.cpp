/* Channel configuration files and the reload into a plant-made configuration
 * section: ranges of records, the stamp that decides a reload, the waiters woken,
 * and a failed read that leaves the section and its stamp as they were.
 *
 * The plant (its own process) builds the channel group; the section's records, the
 * stamp and the waiter slots are read back through the plant by byte offsets. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <string>
#include <vector>

#include "VNT_CHANFILE.h"
#include "VNT_CHANNEL.h"
#include "VNT_SECDIR.h"
#include "plant_client.h"
#include "test_support.h"

namespace {

const int DATA_HEADER = 128;    /* the ChannelDataHeader in the data section */
const int HEADER_COUNT = 4;     /* its channel count */
const int HEADER_STAMP = 12;    /* its Timestamp */

/* A channel file of n records: record i has the tag "<tag><i>" and kind's Type. */
std::vector<uint8_t> channel_file(int kind, int n, const char *tag)
{
    std::vector<uint8_t> bytes(8 + 216 * (size_t)n, 0);
    for (int i = 0; i < 8; i++)
        bytes[i] = (uint8_t)(0xA0 + i); /* the save stamp, skipped by the readers */
    for (int i = 0; i < n; i++) {
        ChannelConfig c;
        memset(&c, 0, sizeof c);
        c.Type = (uint8_t)kind;
        c.ChannelFlags = 1;
        chan_tag_set(&c, (std::string(tag) + std::to_string(i + 1)).c_str());
        memcpy(&bytes[8 + 216 * (size_t)i], &c, sizeof c);
    }
    return bytes;
}

std::string tag_of(const ChannelConfig &c)
{
    return chan_tag_get(&c);
}

class ChannelFiles : public ::testing::Test {
protected:
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch, dir;
    void SetUp() override
    {
        scratch = scratch_dir("chanfile");
        dir = scratch + "\\cftst_1";
        make_dirs({dir});
        SetEnvironmentVariableA("VNT_BIN", (scratch + "\\bin").c_str()); /* no library */
    }
    void TearDown() override
    {
        keep_cwd.restore();
        remove_tree(scratch);
    }
    std::string at(const char *name) const { return dir + "\\" + name; }
};

TEST_F(ChannelFiles, RecordsAreReadByTheirPositionInTheFile)
{
    write_file(at("ai"), channel_file(KIND_AI, 3, "AI"));
    write_file(at("do"), channel_file(KIND_DO, 1, "DO"));
    struct Case { int kind; int first; int count; int result; int error; const char *first_tag; } cases[] = {
        {KIND_AI, 0, 3, 0, 0, "AI1"},
        {KIND_AI, 1, 2, 0, 0, "AI2"},
        {KIND_AI, 2, 1, 0, 0, "AI3"},
        {KIND_AI, 0, 4, -1, ERROR_HANDLE_EOF, nullptr}, /* fewer records than asked */
        {KIND_AI, 3, 1, -1, ERROR_HANDLE_EOF, nullptr},
        {KIND_DO, 0, 1, 0, 0, "DO1"},
        {KIND_DI, 0, 1, -1, ERROR_FILE_NOT_FOUND, nullptr},
        {7, 0, 1, -1, ERROR_INVALID_PARAMETER, nullptr},
        {KIND_AI, -1, 1, -1, ERROR_INVALID_PARAMETER, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + ": " + std::to_string(c.first) + "+" + std::to_string(c.count));
        std::vector<ChannelConfig> records(4);
        memset(records.data(), 0x5A, records.size() * sizeof records[0]);
        errno = 0;
        EXPECT_EQ(cfg_read_channels(dir.c_str(), c.kind, records.data(), c.first, c.count, NULL, 0, NULL), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, c.error);
            /* A failed read leaves the caller's records as they were. */
            const unsigned char *bytes = (const unsigned char *)records.data();
            size_t changed = 0;
            for (size_t i = 0; i < records.size() * sizeof records[0]; i++)
                changed += bytes[i] != 0x5A;
            EXPECT_EQ(changed, 0u);
            continue;
        }
        for (int i = 0; i < c.count; i++)
            EXPECT_EQ(tag_of(records[i]), c.kind == KIND_DO ? "DO1" : "AI" + std::to_string(c.first + i + 1));
        EXPECT_EQ(tag_of(records[0]), c.first_tag);
    }
    /* The current-directory form. */
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    ChannelConfig one;
    ASSERT_EQ(cfg_read_channel_records(KIND_AI, &one, 2, 1), 0);
    EXPECT_EQ(tag_of(one), "AI3");
}

TEST_F(ChannelFiles, ExtraDataStartsItsFileAndMissingBytesStayZero)
{
    write_file(at("ai"), channel_file(KIND_AI, 1, "AI"));
    write_file(at("ai_extra"), {1, 2, 3});
    uint8_t extra[6];
    memset(extra, 0xAA, sizeof extra);
    ChannelConfig record;
    ASSERT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, extra, sizeof extra, "ai_extra"), 0);
    const uint8_t expected[6] = {1, 2, 3, 0, 0, 0};
    EXPECT_EQ(memcmp(extra, expected, 6), 0);
    memset(extra, 0xAA, sizeof extra);
    ASSERT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, NULL, 0, 0, extra, sizeof extra, "missing"), 0);
    EXPECT_EQ(memcmp(extra, "\0\0\0\0\0\0", 6), 0);
    /* Extra data that cannot be read fails the read: the records read before it are
     * not handed out, and the extra block stays as it was. */
    ASSERT_TRUE(CreateDirectoryA(at("adir").c_str(), NULL));
    memset(&record, 0x5A, sizeof record);
    memset(extra, 0xAA, sizeof extra);
    EXPECT_EQ(cfg_read_channels(dir.c_str(), KIND_AI, &record, 0, 1, extra, sizeof extra, "adir"), -1);
    const unsigned char *bytes = (const unsigned char *)&record;
    for (size_t i = 0; i < sizeof record; i++)
        ASSERT_EQ(bytes[i], 0x5A) << i;
    for (uint8_t b : extra)
        EXPECT_EQ(b, 0xAA);
}

/* ---- reload into the plant's section ---- */

class Reload : public ChannelFiles {
protected:
    plant::PlantProcess p;
    std::string prefix, data, conf;
    ChannelPrefix code;
    ChannelDataHeader *header = nullptr;

    /* A channel group of count channels of kind, with its sections opened here. */
    void group(const char *name, int kind, int count)
    {
        prefix = name;
        data = "qd_" + prefix;
        conf = data + "_conf";
        plant::ChannelGroupLayout g;
        g.prefix = prefix;
        g.kind = kind;
        g.count = count;
        p.create_channel_group(g);
        memcpy(code.code, name, 2);
        header = secdir_data_header(&code);
        ASSERT_NE(header, nullptr);
        ASSERT_EQ(header->channel_count, count);
        ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    }
    std::string section_tag(int i)
    {
        std::vector<uint8_t> bytes = p.read(conf, 128 + 216 * i, 216);
        ChannelConfig c;
        memcpy(&c, bytes.data(), sizeof c);
        return tag_of(c);
    }
    uint32_t stamp_seconds() { return p.read_u32(data, DATA_HEADER + HEADER_STAMP); }
    uint16_t pending(int k) { return p.read_u16(conf, p.waiter_slot_offset(conf, k, true) + 6); }
    /* The file's last-write time (UTC) made a Timestamp, as the reload does it. */
    uint32_t file_seconds(const std::string &path)
    {
        FILETIME written = write_time(path);
        SYSTEMTIME st;
        EXPECT_TRUE(FileTimeToSystemTime(&written, &st));
        Timestamp t;
        timestamp_from_systemtime(&st, &t);
        return (uint32_t)t.seconds;
    }
    FILETIME write_time(const std::string &path)
    {
        WIN32_FILE_ATTRIBUTE_DATA a;
        EXPECT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a));
        return a.ftLastWriteTime;
    }
    void set_write_time(const std::string &path, const FILETIME &t)
    {
        HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(f, NULL, NULL, &t));
        CloseHandle(f);
    }
    /* Moves the file's last-write time by seconds, nothing else. */
    void touch(const std::string &path, int seconds)
    {
        FILETIME t = write_time(path);
        ULARGE_INTEGER u;
        u.LowPart = t.dwLowDateTime;
        u.HighPart = t.dwHighDateTime;
        u.QuadPart += (ULONGLONG)((LONGLONG)seconds * 10000000LL);
        t.dwLowDateTime = u.LowPart;
        t.dwHighDateTime = u.HighPart;
        set_write_time(path, t);
    }
};

TEST_F(Reload, ChangedFileTimeReloadsAndWakesTheWaiters)
{
    group("WA", KIND_AI, 3);
    write_file(at("ai"), channel_file(KIND_AI, 3, "A"));
    ASSERT_EQ(pending(1), 0);

    EXPECT_EQ(cfg_reload_channel_file(KIND_AI, header), 3 * 216);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(section_tag(i), "A" + std::to_string(i + 1)) << i;
    EXPECT_EQ(stamp_seconds(), file_seconds(at("ai")));
    EXPECT_EQ(pending(1), 1) << "slot 0: every waiter slot is woken";
    EXPECT_EQ(pending(10), 1);

    /* The same time, new content: nothing read, nobody woken. */
    const FILETIME loaded = write_time(at("ai"));
    write_file(at("ai"), channel_file(KIND_AI, 3, "B"));
    set_write_time(at("ai"), loaded);
    EXPECT_EQ(cfg_reload_channel_file(KIND_AI, header), 0);
    EXPECT_EQ(section_tag(0), "A1");
    EXPECT_EQ(pending(1), 1);

    /* Touching the file (its time only) reloads it. */
    touch(at("ai"), 5);
    EXPECT_EQ(cfg_reload_channel_file(KIND_AI, header), 3 * 216);
    EXPECT_EQ(section_tag(2), "B3");
    EXPECT_EQ(stamp_seconds(), file_seconds(at("ai")));
    EXPECT_EQ(pending(1), 2);
}

TEST_F(Reload, FailedReadChangesNothingInTheSection)
{
    group("WB", KIND_DO, 3);
    write_file(at("do"), channel_file(KIND_DO, 3, "OLD"));
    ASSERT_EQ(cfg_reload_channel_file(KIND_DO, header), 3 * 216);
    const uint32_t loaded = stamp_seconds();
    const std::vector<uint8_t> before = p.read(conf, 128, 3 * 216);

    /* Two whole records and a part of the third: not one of them reaches the section. */
    std::vector<uint8_t> shorter = channel_file(KIND_DO, 3, "NEW");
    shorter.resize(8 + 216 * 2 + 100);
    write_file(at("do"), shorter);
    touch(at("do"), 10);
    errno = 0;
    EXPECT_EQ(cfg_reload_channel_file(KIND_DO, header), -1);
    EXPECT_EQ(errno, ERROR_HANDLE_EOF);
    EXPECT_EQ(p.read(conf, 128, 3 * 216), before);
    EXPECT_EQ(stamp_seconds(), loaded) << "the stamp stays, so the next reconfigure tries again";
    EXPECT_EQ(pending(1), 1);

    /* The whole file again: reloaded. */
    write_file(at("do"), channel_file(KIND_DO, 3, "NEW"));
    touch(at("do"), 20);
    EXPECT_EQ(cfg_reload_channel_file(KIND_DO, header), 3 * 216);
    EXPECT_EQ(section_tag(0), "NEW1");

    /* A missing file. */
    DeleteFileA(at("do").c_str());
    errno = 0;
    EXPECT_EQ(cfg_reload_channel_file(KIND_DO, header), -1);
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
}

TEST_F(Reload, CountIsBoundedByTheConfigurationSection)
{
    group("WC", KIND_AI, 2);
    write_file(at("ai"), channel_file(KIND_AI, 3, "C"));
    const std::vector<uint8_t> before = p.read(conf, 128, 2 * 216);
    /* The data header claims a channel more than the configuration section holds. */
    p.write_u16(data, DATA_HEADER + HEADER_COUNT, 3);
    errno = 0;
    EXPECT_EQ(cfg_reload_channel_file(KIND_AI, header), -1);
    EXPECT_EQ(errno, 67);
    EXPECT_EQ(p.read(conf, 128, 2 * 216), before);
    EXPECT_EQ(stamp_seconds(), 0u);
}

TEST_F(Reload, EmptyGroupTakesTheStampAndNotifies)
{
    group("WD", KIND_AI, 2);
    write_file(at("ai"), channel_file(KIND_AI, 2, "D"));
    p.write_u16(data, DATA_HEADER + HEADER_COUNT, 0);
    EXPECT_EQ(cfg_reload_channel_file(KIND_AI, header), 0);
    EXPECT_EQ(stamp_seconds(), file_seconds(at("ai")));
    EXPECT_EQ(pending(1), 1);
    EXPECT_EQ(section_tag(0), "") << "nothing read from the file";
}

TEST_F(Reload, ExtraDataReloadsAlsoWhenTheFileIsUnchanged)
{
    group("WE", KIND_AI, 1);
    write_file(at("ai"), channel_file(KIND_AI, 1, "E"));
    write_file(at("ai_extra"), {9, 8});
    ASSERT_EQ(cfg_reload_channel_file(KIND_AI, header), 216);
    uint8_t extra[4];
    memset(extra, 0xAA, sizeof extra);
    EXPECT_EQ(cfg_reload_channel_file_extra(KIND_AI, header, extra, sizeof extra, "ai_extra"), 216);
    const uint8_t expected[4] = {9, 8, 0, 0};
    EXPECT_EQ(memcmp(extra, expected, 4), 0);
    EXPECT_EQ(pending(1), 2);
    EXPECT_EQ(cfg_reload_channel_file_extra(KIND_AI, header, extra, sizeof extra, ""), 0);
}

} // namespace
