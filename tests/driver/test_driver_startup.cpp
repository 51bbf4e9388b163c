/* The driver's start-up and stop as the server sees them: the exits that leave
 * nothing behind, the exit codes of configuration failures, and the flags, process
 * id and scan time the driver keeps in its device record, read by byte offset. */
#include <gtest/gtest.h>

#include <string>

#include "driver_rig.h"

using rig::DriverRig;

namespace {

struct QuietExit {
    const char *name;
    const char *file_name;
    const char *args;
};

/* Test names and failure messages show the case by its name. */
void PrintTo(const QuietExit &c, std::ostream *os) { *os << c.name; }

class StartupExit : public ::testing::TestWithParam<QuietExit> {};

/* Each of these ends the process (no instrument is ever reached: the address is
 * never used) with 0 before it touches anything: the record
 * keeps its running flag and process id at 0 and no error entry is taken. */
TEST_P(StartupExit, EndsWithZeroAndLeavesNothing)
{
    const QuietExit &c = GetParam();
    DriverRig r("127.0.0.1", {{0}});
    r.write_config();
    r.write_default_channels();
    r.start(c.args, c.file_name);
    EXPECT_EQ(0u, r.wait_exit());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0u, r.record_u32(rig::DEV_PID));
    EXPECT_EQ(0, r.record_u8(rig::DEV_INITIALISED));
    EXPECT_EQ("<no entry>", r.error_message());
}

const QuietExit quiet_exits[] = {
    {"NoUnderscoreInName", "cryvasc.exe", "1"},
    {"NoArgument", "cryva_sc.exe", ""},
    {"TwoArguments", "cryva_sc.exe", "1 1"},
    {"DeviceZero", "cryva_sc.exe", "0"},
    {"LowBitsZero", "cryva_sc.exe", "65536"},
    {"UnknownDevice", "cryva_sc.exe", "7"},
};

INSTANTIATE_TEST_SUITE_P(Driver, StartupExit, ::testing::ValuesIn(quiet_exits),
                         [](const ::testing::TestParamInfo<QuietExit> &info) { return std::string(info.param.name); });

struct ConfigFailure {
    const char *name;
    const char *missing; /* file of the device directory left out */
    std::vector<rig::GroupSpec> groups;
};

/* Test names and failure messages show the case by its name. */
void PrintTo(const ConfigFailure &c, std::ostream *os) { *os << c.name; }

class StartupConfigFailure : public ::testing::TestWithParam<ConfigFailure> {};

/* A configuration that cannot be read stops the driver with the error as its exit
 * code and the message standing; a stop part-way through the channel files (the
 * first kind's file missing, later kinds' views not yet filled) must not crash. */
TEST_P(StartupConfigFailure, ExitsWithTheErrorAndItsMessage)
{
    const ConfigFailure &c = GetParam();
    DriverRig r("127.0.0.1", c.groups);
    r.write_config();
    r.write_default_channels();
    r.remove_file(c.missing);
    r.start();
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, r.wait_exit());
    EXPECT_EQ("CAN'T READ CONFIGURATION -0002", r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
    EXPECT_EQ(0, r.record_u8(rig::DEV_BUSY));
    EXPECT_EQ(0, r.record_u8(rig::DEV_INITIALISED));
}

const ConfigFailure config_failures[] = {
    {"NoDeviceConfig", "config", {{0}}},
    {"NoFirstChannelFile", "ai", {{0, 8, true}, {2}, {3}}},
};

INSTANTIATE_TEST_SUITE_P(Driver, StartupConfigFailure, ::testing::ValuesIn(config_failures),
                         [](const ::testing::TestParamInfo<ConfigFailure> &info) {
                             return std::string(info.param.name);
                         });

/* Without its device directory the driver stops with the directory's error; it has
 * no error entry yet, so no message can stand. */
TEST(DriverStartup, MissingDeviceDirectoryExitsWithItsError)
{
    DriverRig r("127.0.0.1", {{0}});
    r.plant.write_file(r.config_dir + "\\other\\keep", {});
    r.start();
    DWORD code = r.wait_exit();
    EXPECT_TRUE(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) << code;
    EXPECT_EQ("<no entry>", r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
}

} // namespace
