/* Tests of the section directory: finding device, processor and logger records, the
 * way from a prefix to its channel sections and the cache in between, the questions
 * about a group's owner, moving a processor, and the bounds on every count and bit.
 * The plant (another process) lays out the sections by its own byte offsets and
 * reads back what this process changed. */
#include <gtest/gtest.h>

#include <windows.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <limits.h>
#include <string>
#include <thread>
#include <vector>

#include "VNT_SECDIR.h"
#include "plant_client.h"

using plant::PlantProcess;

namespace {

ChannelPrefix px(const char *text)
{
    ChannelPrefix p = {{0, 0}};
    memcpy(p.code, text, strnlen(text, 2));
    return p;
}

std::string section_name(const SectionHeader *s) { return s ? std::string(s->name, strnlen(s->name, 32)) : "(none)"; }

plant::DatprocEntry datproc(const char *name, const char *prefix, int8_t kind = 0, int32_t pid = 0)
{
    plant::DatprocEntry d;
    d.name = name;
    d.print_name = std::string("print ") + name;
    d.prefix = prefix;
    d.kind = kind;
    d.pid = pid;
    return d;
}

plant::DeviceEntry device(const char *type, uint16_t number)
{
    plant::DeviceEntry d;
    d.type_name = type;
    d.print_name = std::string("print ") + type;
    d.number = number;
    return d;
}

void group(PlantProcess &p, const char *prefix, int count = 8, int kind = 0, int rows = 2)
{
    plant::ChannelGroupLayout g;
    g.prefix = prefix;
    g.count = count;
    g.kind = kind;
    g.event_rows = rows;
    p.create_channel_group(g);
}

int index_of(const DeviceRecord *r) { return r ? (int)(r - secdir_device(0)) : -1; }
int index_of(const DatprocRecord *r) { return r ? (int)(r - secdir_datproc(0)) : -1; }

} // namespace

TEST(SecdirFind, DeviceByTypePrefixCaseInsensitiveAndLow16BitNumber)
{
    PlantProcess p;
    p.create_devices({device("LS340DRV", 1), device("ls340", 2), device("CRYVANTIS", 7), device("LS218", 1)}, false);

    ASSERT_EQ(secdir_open_devices(), 0);
    ASSERT_EQ(secdir_device_count(), 4);
    EXPECT_EQ((unsigned char *)secdir_device(0), (unsigned char *)secdir_devices_section() + 132);
    EXPECT_EQ((unsigned char *)secdir_device(3), (unsigned char *)secdir_devices_section() + 132 + 3 * 788);
    struct Case { const char *type; unsigned number; int found; };
    const Case cases[] = {
        {"ls340", 1, 0},
        {"LS340anything", 1, 0}, /* five letters decide */
        {"LS340", 2, 1},
        {"ls340", 65537, 0},     /* low 16 bits: number 1 */
        {"ls340", 65538, 1},
        {"ls340", 3, -1},
        {"ls34", 1, -1},         /* four letters are not the five of the record */
        {"cryvantis", 7, 2},     /* a 9-letter type name without its NUL */
        {"Cryva", 7, 2},
        {"LS218", 1, 3},
        {"LS218", 2, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(index_of(secdir_find_device(c.type, c.number)), c.found) << c.type << " " << c.number;
}

TEST(SecdirFind, MissingDirectoriesFailSoftlyAndAreOpenedLater)
{
    PlantProcess p;
    ChannelPrefix ai = px("AI");

    EXPECT_EQ(secdir_open_devices(), -1);
    EXPECT_EQ(secdir_devices_section(), nullptr);
    EXPECT_EQ(secdir_find_device("LS340", 1), nullptr);
    EXPECT_EQ(secdir_find_datproc("ALARM"), nullptr);
    errno = 5;
    EXPECT_EQ(secdir_find_logger("trend"), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(secdir_device_count(), 0);
    EXPECT_EQ(secdir_cache_index(&ai), -1);

    /* Nothing was kept: the sections are found once the server has made them. */
    plant::DeviceEntry d = device("LS340", 1);
    d.prefixes[KIND_AI] = "AI";
    p.create_devices({d}, false);
    p.create_datprocs({datproc("ALARM", "")});
    group(p, "AI");
    EXPECT_EQ(index_of(secdir_find_device("LS340", 1)), 0);
    EXPECT_EQ(index_of(secdir_find_datproc("ALARM")), 0);
    EXPECT_EQ(secdir_cache_index(&ai), 1 + 0);
}

TEST(SecdirFind, ProcessorExactNameBeforeFiveLetterMatch)
{
    PlantProcess p;
    p.create_datprocs({datproc("DERIV", ""), datproc("DERIVED", ""), datproc("alarm", ""),
                       datproc("LONGNAME9", ""), datproc("SYSER", "")});

    struct Case { const char *name; int found; };
    const Case cases[] = {
        {"DERIVED", 1},   /* exact, although "DERIV" comes first */
        {"derived", 1},
        {"DERIVXY", 0},   /* no exact match: the first five-letter one */
        {"Alarm", 2},
        {"ALARMS", 2},
        {"LONGNAME", 3},  /* the record's 9 letters are not its exact name */
        {"LONGNAME9", 3}, /* cut to 8 before comparing */
        {"SYSER", 4},
        {"SYS", -1},
        {"NOTHERE", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(index_of(secdir_find_datproc(c.name)), c.found) << c.name;
}

TEST(SecdirFind, LoggerByNameIsOneBasedAndZeroWhenMissing)
{
    PlantProcess p;
    plant::LoggerEntry a, b;
    a.type_name = "TRENDLOG";
    a.name = "Trend logger";
    b.type_name = "EXPORT";
    b.name = std::string(134, 'x'); /* fills the name field up to its end */
    p.create_loggers({a, b});

    EXPECT_EQ(secdir_logger_count(), 2);
    EXPECT_EQ(secdir_find_logger("TREND LOGGER"), 1);
    EXPECT_EQ(secdir_find_logger(std::string(134, 'X').c_str()), 2);
    EXPECT_EQ(secdir_find_logger(std::string(133, 'x').c_str()), 0);
    errno = 5;
    EXPECT_EQ(secdir_find_logger("Trend"), 0);
    EXPECT_EQ(errno, 0);
}

TEST(SecdirGroups, LowerCaseAndOneLetterPrefixesFindTheirSections)
{
    PlantProcess p;
    plant::DeviceEntry d = device("LS340", 1);
    d.prefixes[KIND_AI] = "AI";
    d.prefixes[KIND_DI] = "X";
    p.create_devices({d}, false);
    group(p, "AI", 16, KIND_AI);
    group(p, "X", 8, KIND_DI);

    struct Case { const char *prefix; const char *name; int count; };
    const Case cases[] = {{"ai", "qd_AI", 16}, {"Ai", "qd_AI", 16}, {"x", "qd_X", 8}};
    for (const Case &c : cases) {
        ChannelPrefix prefix = px(c.prefix);
        SectionHeader *data = secdir_data_section(&prefix), *conf = secdir_conf_section(&prefix);
        SectionHeader *event = secdir_event_section(&prefix);
        ASSERT_NE(data, nullptr) << c.prefix;
        EXPECT_EQ(section_name(data), c.name);
        EXPECT_EQ(section_name(conf), std::string(c.name) + "_conf");
        EXPECT_EQ(section_name(event), std::string(c.name) + "_event");
        EXPECT_EQ((unsigned char *)secdir_data_header(&prefix), (unsigned char *)data + 128);
        EXPECT_EQ((unsigned char *)secdir_status_array(&prefix), (unsigned char *)data + 148);
        EXPECT_EQ((unsigned char *)secdir_conf_records(&prefix), (unsigned char *)conf + 128);
        EXPECT_EQ(secdir_data_header(&prefix)->channel_count, c.count);
        EXPECT_EQ(secdir_cache_index(&prefix), c.name[3] == 'X' ? KIND_DI : KIND_AI);
    }
    ChannelPrefix none = px("");
    EXPECT_EQ(secdir_data_section(&none), nullptr);
    EXPECT_EQ(secdir_cache_index(&none), -1);
}

TEST(SecdirGroups, CacheIndexFollowsDirectoryPositions)
{
    PlantProcess p;
    p.create_datprocs({datproc("ALARM", "P1"), datproc("SYSER", "")});
    plant::DeviceEntry d0 = device("LS340", 1), d1 = device("LS218", 2);
    d0.prefixes[KIND_AI] = "A0";
    d0.comm_prefix = "C0";
    d1.prefixes[KIND_CI] = "I1";
    d1.comm_prefix = "C1";
    p.create_devices({d0, d1}, true);
    for (const char *g : {"P1", "A0", "C0", "I1", "C1"})
        group(p, g);

    struct Case { const char *prefix; int index; const char *group; };
    const Case cases[] = {{"P1", 0, "P1"},         {"A0", 2 + 0, "A0"},     {"C0", 2 + 5, "C0"},
                          {"I1", 2 + 6 + 4, "I1"}, {"c1", 2 + 6 + 5, "C1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.prefix);
        ChannelPrefix prefix = px(c.prefix);
        EXPECT_EQ(secdir_cache_index(&prefix), c.index);
        /* Each of the group's own sections, and the same view again from the cache. */
        const std::string data = std::string("qd_") + c.group;
        const struct {
            SectionHeader *(*lookup)(const ChannelPrefix *);
            std::string name;
        } sections[] = {{secdir_data_section, data}, {secdir_conf_section, data + "_conf"},
                        {secdir_event_section, data + "_event"}};
        for (const auto &k : sections) {
            SectionHeader *first = k.lookup(&prefix);
            ASSERT_NE(first, nullptr) << k.name;
            EXPECT_EQ(section_name(first), k.name);
            EXPECT_EQ(k.lookup(&prefix), first) << k.name;
        }
    }
    /* A directory prefix whose group the server did not create. */
    p.write("qd_datproc", 132 + 60 + 34, {'N', 'G'});
    ChannelPrefix ng = px("NG");
    EXPECT_EQ(secdir_cache_index(&ng), -1);
    EXPECT_EQ(secdir_data_section(&ng), nullptr);
}

/* The cache is keyed by position: when the server gives a position another prefix,
 * the entry filled for the old one must not be handed out for the new one. */
TEST(SecdirGroups, ChangedDirectoryNeverHandsOutAnotherGroupsSection)
{
    PlantProcess p;
    p.create_datprocs({datproc("ALARM", "AA")});
    p.create_devices({device("LS340", 1)}, false); /* the cache needs both directories */
    group(p, "AA");
    group(p, "BB");
    ChannelPrefix aa = px("AA"), bb = px("BB");

    EXPECT_EQ(section_name(secdir_data_section(&aa)), "qd_AA");
    EXPECT_EQ(section_name(secdir_conf_section(&aa)), "qd_AA_conf");
    EXPECT_EQ(section_name(secdir_event_section(&aa)), "qd_AA_event");
    EXPECT_EQ(secdir_cache_index(&aa), 0);

    p.write("qd_datproc", 132 + 34, {'B', 'B'});
    EXPECT_EQ(secdir_cache_index(&bb), 0);
    EXPECT_EQ(section_name(secdir_data_section(&bb)), "qd_BB");
    EXPECT_EQ(section_name(secdir_conf_section(&bb)), "qd_BB_conf");
    EXPECT_EQ(section_name(secdir_event_section(&bb)), "qd_BB_event");
    EXPECT_EQ(std::string(secdir_data_header(&bb)->prefix.code, 2), "BB");
    /* The old prefix is in no directory now and is opened by its name. */
    EXPECT_EQ(secdir_cache_index(&aa), -1);
    EXPECT_EQ(section_name(secdir_event_section(&aa)), "qd_AA_event");

    p.write("qd_datproc", 132 + 34, {'A', 'A'});
    EXPECT_EQ(section_name(secdir_conf_section(&aa)), "qd_AA_conf");
    EXPECT_EQ(section_name(secdir_conf_section(&bb)), "qd_BB_conf");
}

TEST(SecdirOwner, WriterEvaluatesOwnerPidPrintNameAndValueRecords)
{
    PlantProcess p;
    plant::DatprocEntry k0 = datproc("ALARM", "A0", 0, 100), k1 = datproc("PROC1", "A1", 1, 101),
                       km = datproc("DERIVED", "A2", -1, 102), tv = datproc("tvrkxx", "A3", -1, 103);
    k0.value_records = 1;
    k0.print_name = "Alarm server";
    km.print_name = std::string(25, 'P'); /* fills the field: no NUL */
    p.create_datprocs({k0, k1, km, tv});
    plant::DeviceEntry d = device("LS340", 1);
    d.print_name = "Cold head";
    d.prefixes[KIND_AI] = "D0";
    d.prefixes[KIND_DI] = "D1";
    d.comm_prefix = "DC";
    p.create_devices({d}, true);
    p.write_u32("qd_device", 132 + 780, 4242);
    for (const char *g : {"A0", "A1", "A2", "A3", "D0", "D1", "DC", "NN"})
        group(p, g);

    struct Case { const char *prefix; int evaluates; int pid; const char *print; int wants; };
    const std::string p25(25, 'P');
    const Case cases[] = {
        {"A0", 1, 100, "Alarm server", 1}, /* kind 0 */
        {"A1", 2, 101, "print PROC1", 0},  /* kind 1: neither 1 nor -1 */
        {"A2", 0, 102, p25.c_str(), 0},    /* kind -1 */
        {"A3", 1, 103, "print tvrkxx", 0}, /* a "tvrk" processor */
        {"D0", 0, 4242, "Cold head", 0},   /* the device's driver evaluates */
        {"D1", 0, 4242, "Cold head", 0},
        {"DC", 1, 4242, "Cold head", 0},   /* communication statistics */
        {"NN", 1, 0, "", 0},               /* in no directory */
        {"QQ", -1, -1, nullptr, -1},       /* no data section */
    };
    for (const Case &c : cases) {
        ChannelPrefix prefix = px(c.prefix);
        EXPECT_EQ(secdir_writer_evaluates(&prefix), c.evaluates) << c.prefix;
        EXPECT_EQ(secdir_owner_pid(&prefix), c.pid) << c.prefix;
        EXPECT_EQ(secdir_wants_value_records(&prefix), c.wants) << c.prefix;
        const char *print = secdir_print_name(&prefix);
        if (c.print)
            EXPECT_STREQ(print, c.print) << c.prefix;
        else
            EXPECT_EQ(print, nullptr) << c.prefix;
    }
}

TEST(SecdirMove, ProcessorMovesLastWithItsCacheEntry)
{
    PlantProcess p;
    p.create_datprocs({datproc("ALARM", "AL", 0, 11), datproc("DERIVED", "DE", 0, 12), datproc("SYSER", "SY", 0, 13)});
    p.create_devices({device("LS340", 1)}, false); /* with both directories the cache is built */
    for (const char *g : {"AL", "DE", "SY"})
        group(p, g);
    ChannelPrefix al = px("AL"), de = px("DE"), sy = px("SY");
    for (ChannelPrefix *prefix : {&al, &de, &sy})
        ASSERT_NE(secdir_event_section(prefix), nullptr);

    EXPECT_EQ(secdir_move_datproc_last("alarm"), 0);
    EXPECT_EQ(p.read_u32("qd_datproc", 128), 3u);
    const int r = 132;
    struct Record { const char *name; const char *prefix; uint32_t pid; };
    const Record order[] = {{"DERIVED", "DE", 12}, {"SYSER", "SY", 13}, {"ALARM", "AL", 11}};
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> name = p.read("qd_datproc", r + 60 * i, 9);
        EXPECT_STREQ((const char *)name.data(), order[i].name);
        EXPECT_EQ(p.read("qd_datproc", r + 60 * i + 34, 2), std::vector<uint8_t>(order[i].prefix, order[i].prefix + 2));
        EXPECT_EQ(p.read_u32("qd_datproc", r + 60 * i + 40), order[i].pid);
    }
    EXPECT_EQ(p.read_u16("qd_datproc", 110), 0u); /* the lock was released */

    struct Case { ChannelPrefix *prefix; int index; const char *event; };
    const Case cases[] = {{&de, 0, "qd_DE_event"}, {&sy, 1, "qd_SY_event"}, {&al, 2, "qd_AL_event"}};
    for (const Case &c : cases) {
        EXPECT_EQ(secdir_cache_index(c.prefix), c.index) << c.event;
        EXPECT_EQ(section_name(secdir_event_section(c.prefix)), c.event);
        EXPECT_EQ(secdir_owner_pid(c.prefix), (int)order[c.index].pid) << c.event;
    }

    std::vector<uint8_t> before = p.read("qd_datproc", 128, 4 + 180);
    EXPECT_EQ(secdir_move_datproc_last("NOTHERE"), 0);
    EXPECT_EQ(secdir_move_datproc_last("ALARM"), 0); /* already last */
    EXPECT_EQ(p.read("qd_datproc", 128, 4 + 180), before);
}

/* The record is found once the lock is held: the server may reorder the records
 * until then (here while it holds the lock that the move waits for). */
TEST(SecdirMove, RecordIsFoundUnderTheLock)
{
    PlantProcess p;
    p.create_datprocs({datproc("ALARM", "AL", 0, 11), datproc("DERIVED", "DE", 0, 12), datproc("SYSER", "SY", 0, 13)});
    ASSERT_EQ(index_of(secdir_find_datproc("ALARM")), 0);
    p.lock("qd_datproc");
    std::atomic<int> result{99};
    std::thread mover([&] { result = secdir_move_datproc_last("ALARM"); });
    Sleep(200); /* the mover waits for the lock */
    EXPECT_EQ(result, 99);
    std::vector<uint8_t> alarm = p.read("qd_datproc", 132, 60), derived = p.read("qd_datproc", 132 + 60, 60);
    p.write("qd_datproc", 132, derived); /* the server swaps the first two */
    p.write("qd_datproc", 132 + 60, alarm);
    p.unlock("qd_datproc");
    mover.join();
    EXPECT_EQ(result, 0);
    const char *order[] = {"DERIVED", "SYSER", "ALARM"};
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ((const char *)p.read("qd_datproc", 132 + 60 * i, 9).data(), order[i]) << i;
}

/* A count that the data area cannot hold is bounded by it; the prefix array after
 * the device records exists only when all of it fits. */
TEST(SecdirBounds, CountsNeverExceedTheDataArea)
{
    PlantProcess p;
    plant::DeviceEntry d0 = device("LS340", 1), d1 = device("LS218", 2);
    d0.comm_prefix = "C0";
    d1.comm_prefix = "C";
    p.create_devices({d0, d1}, true);
    p.create_datprocs({datproc("ALARM", "AL"), datproc("SYSER", "SY")});
    plant::LoggerEntry logger;
    logger.name = "trend";
    p.create_loggers({logger});

    ASSERT_NE(secdir_comm_prefix(1), nullptr);
    EXPECT_EQ(std::string(secdir_comm_prefix(0)->code, 2), "C0");
    EXPECT_EQ(secdir_comm_prefix(1)->code[0], 'C');
    EXPECT_EQ(secdir_comm_prefix(2), nullptr);

    struct Case { const char *section; int32_t count; int devices; int datprocs; int loggers; bool comm; };
    const Case cases[] = {
        {"qd_device", 3, 2, 2, 1, false},   /* 4 + 790 x 3 is more than the data length */
        {"qd_device", 1000000, 2, 2, 1, false},
        {"qd_device", -1, 0, 2, 1, false},
        {"qd_device", 1, 1, 2, 1, true},    /* fewer records: prefixes follow the first */
        {"qd_datproc", 40, 1, 2, 1, true},
        {"qd_loggers", 0x7FFFFFFF, 1, 2, 1, true},
    };
    for (const Case &c : cases) {
        p.write_u32(c.section, 128, (uint32_t)c.count);
        EXPECT_EQ(secdir_device_count(), c.devices) << c.section << " " << c.count;
        EXPECT_EQ(secdir_datproc_count(), c.datprocs) << c.section << " " << c.count;
        EXPECT_EQ(secdir_logger_count(), c.loggers) << c.section << " " << c.count;
        /* Records are addressed within the data area, whatever the count says. */
        EXPECT_NE(secdir_device(1), nullptr);
        EXPECT_EQ(secdir_device(2), nullptr);
        EXPECT_EQ(secdir_datproc(2), nullptr);
        EXPECT_EQ(secdir_logger(1), nullptr);
        EXPECT_EQ(secdir_comm_prefix(0) != nullptr, c.comm) << c.section << " " << c.count;
    }
    /* With one device the prefix array starts right after its record. */
    EXPECT_EQ((unsigned char *)secdir_comm_prefix(0), (unsigned char *)secdir_devices_section() + 132 + 788);
    EXPECT_EQ(secdir_find_device("LS218", 2), nullptr);
    EXPECT_EQ(index_of(secdir_find_datproc("SYSER")), 1);
    EXPECT_EQ(secdir_find_logger("trend"), 1);
}

/* The server may shrink a count while a walk runs (here a thread switches every
 * directory's count between 4 and 1): each walk takes the count once, and every
 * record it visits stays addressable. */
TEST(SecdirBounds, WalksSurviveACountThatShrinksMeanwhile)
{
    PlantProcess p;
    std::vector<plant::DeviceEntry> devices;
    std::vector<plant::DatprocEntry> datprocs;
    std::vector<plant::LoggerEntry> loggers;
    const char *names[] = {"ALARM", "DERIVED", "TREND", "SYSER"};
    for (int i = 0; i < 4; i++) {
        devices.push_back(device(i == 3 ? "LS218" : "LS340", (uint16_t)(i + 1)));
        devices.back().comm_prefix = std::string("C") + (char)('0' + i);
        datprocs.push_back(datproc(names[i], ""));
        plant::LoggerEntry logger;
        logger.name = names[i];
        loggers.push_back(logger);
    }
    p.create_devices(devices, true);
    p.create_datprocs(datprocs);
    p.create_loggers(loggers);
    ASSERT_EQ(secdir_open_devices() | secdir_open_datprocs() | secdir_open_loggers(), 0);
    volatile int32_t *counts[] = {(volatile int32_t *)section_data(secdir_devices_section()),
                                  (volatile int32_t *)section_data(secdir_datprocs_section()),
                                  (volatile int32_t *)section_data(secdir_loggers_section())};

    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        for (int32_t n = 1; !stop; n = n == 1 ? 4 : 1)
            for (volatile int32_t *count : counts)
                *count = n;
    });
    ChannelPrefix c3 = px("C3"), none = px("ZZ");
    int found_last = 0;
    for (int i = 0; i < 20000; i++) {
        DeviceRecord *d = secdir_find_device("LS218", 4);
        DatprocRecord *dp = secdir_find_datproc("SYSER");
        int logger = secdir_find_logger("SYSER");
        ASSERT_TRUE(d == nullptr || index_of(d) == 3);
        ASSERT_TRUE(dp == nullptr || index_of(dp) == 3);
        ASSERT_TRUE(logger == 0 || logger == 4);
        ASSERT_EQ(secdir_find_device("NOTHERE", 9), nullptr);
        ASSERT_EQ(secdir_find_datproc("NOTHERE"), nullptr);
        ASSERT_EQ(secdir_cache_index(&none), -1);
        secdir_cache_index(&c3);
        found_last += d != nullptr;
    }
    stop = true;
    flipper.join();
    for (volatile int32_t *count : counts)
        *count = 4;
    EXPECT_EQ(index_of(secdir_find_device("LS218", 4)), 3);
    EXPECT_EQ(index_of(secdir_find_datproc("SYSER")), 3);
    EXPECT_EQ(secdir_find_logger("SYSER"), 4);
    EXPECT_GT(found_last, 0) << "the walks never saw the longer count";
}

TEST(SecdirBounds, DevicesWithoutStatisticsPrefixesHaveNone)
{
    PlantProcess p;
    plant::DeviceEntry d = device("LS340", 1);
    d.prefixes[KIND_AO] = "AO";
    p.create_devices({d}, false);
    group(p, "AO");
    ChannelPrefix ao = px("AO");

    EXPECT_EQ(secdir_device_count(), 1);
    EXPECT_EQ(secdir_comm_prefix(0), nullptr);
    EXPECT_EQ(secdir_cache_index(&ao), KIND_AO);
    EXPECT_EQ(secdir_writer_evaluates(&ao), 0);
}

/* Rows are count / 8 bytes; a bit outside its row or a row outside the event
 * section's data area is refused and nothing is written. */
TEST(SecdirEvents, RowsOfCountOverEightAndBitsInsideRowAndSection)
{
    PlantProcess p;
    group(p, "EV", 20, KIND_DI, 2); /* event data: 2 rows of 2 bytes */
    group(p, "SM", 7, KIND_DI, 2);  /* rows of 0 bytes */
    ChannelPrefix ev = px("EV"), sm = px("SM"), none = px("QQ");
    const std::vector<uint8_t> tables = p.read("qd_EV_event", 132, 16);

    EXPECT_EQ(secdir_event_row_bytes(&ev), 2);
    EXPECT_EQ(secdir_event_row_bytes(&sm), 0);
    EXPECT_EQ(secdir_event_row_bytes(&none), -1);

    struct Case { int row; int channel; int byte; uint8_t mask; };
    const Case inside[] = {{0, 0, 0, 0x80}, {0, 15, 1, 0x01}, {1, 9, 3, 0x40}, {1, 7, 2, 0x01}};
    for (const Case &c : inside) {
        EXPECT_EQ(secdir_event_bit_test(&ev, c.row, c.channel), 0);
        EXPECT_EQ(secdir_event_bit_set(&ev, c.row, c.channel, 1), 1);
        EXPECT_EQ(p.read("qd_EV_event", 128 + c.byte, 1)[0], c.mask) << c.row << "/" << c.channel;
        EXPECT_EQ(secdir_event_bit_test(&ev, c.row, c.channel), 1);
        EXPECT_EQ(secdir_event_bit_set(&ev, c.row, c.channel, 0), 0);
        EXPECT_EQ(p.read("qd_EV_event", 128 + c.byte, 1)[0], 0);
    }
    p.write("qd_EV_event", 128, {0xFF, 0xFF, 0xFF, 0xFF});
    const std::vector<uint8_t> header = p.read("qd_EV_event", 0, 128);
    /* INT_MAX: the row's end must be computed without overflowing, or the pointer
     * wraps to just before the data area. */
    const Case outside[] = {{0, 16, 0, 0},  {1, 19, 0, 0},  {0, -1, 0, 0},       {2, 0, 0, 0},
                            {-1, 0, 0, 0}, {100000, 3, 0, 0}, {INT_MAX, 0, 0, 0}, {INT_MAX, 15, 0, 0}};
    for (const Case &c : outside) {
        EXPECT_EQ(secdir_event_bit_test(&ev, c.row, c.channel), -1) << c.row << "/" << c.channel;
        for (int on = 0; on <= 1; on++)
            EXPECT_EQ(secdir_event_bit_set(&ev, c.row, c.channel, on), -1) << c.row << "/" << c.channel;
    }
    EXPECT_EQ(p.read("qd_EV_event", 0, 128), header) << "a refused bit changed the header";
    EXPECT_EQ(secdir_event_bit_test(&sm, 0, 0), -1);
    EXPECT_EQ(secdir_event_bit_set(&sm, 0, 0, 1), -1);
    EXPECT_EQ(secdir_event_bit_set(&none, 0, 0, 1), -1);
    EXPECT_EQ(p.read("qd_EV_event", 128, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(p.read("qd_EV_event", 132, 16), tables);
}

TEST(SecdirTexts, KindNamesLowerCaseAndFieldCopies)
{
    struct Case { int kind; const char *name; };
    const Case kinds[] = {{-1, nullptr}, {0, "ai"}, {1, "di"}, {2, "ao"}, {3, "do"},
                          {4, "ci"}, {5, "dc"}, {6, "dc"}, {7, nullptr}, {1000, nullptr}};
    for (const Case &c : kinds) {
        if (c.name)
            EXPECT_STREQ(channel_kind_name(c.kind), c.name);
        else
            EXPECT_EQ(channel_kind_name(c.kind), nullptr) << c.kind;
    }

    char text[] = "AbC-DEF";
    EXPECT_STREQ(text_lower(text, 4), "abc-DEF");
    char shorter[] = "XY\0Z";
    text_lower(shorter, 4);
    EXPECT_EQ(shorter[3], 'Z'); /* stops at the end of the text */

    const char field[9] = {'C', 'R', 'Y', 'V', 'A', 'N', 'T', 'I', 'S'};
    char out[10];
    EXPECT_STREQ(text_copy_field(out, field, 9), "CRYVANTIS");
    EXPECT_STREQ(text_copy_field(out, "ab", 9), "ab");
}
