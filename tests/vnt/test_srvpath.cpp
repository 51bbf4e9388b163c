/* Tests of the per-server paths, the sibling search and the access filters: the
 * directories of local, remote and file-URL servers, the visibility lists, which
 * devices, processors and loggers the filters keep, and a program or library
 * planted in the current directory that the sibling search never finds.
 * Scratch directories stand for the configuration root and VNT_BIN. */
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_DESC.h"
#include "VNT_PATHS.h"
#include "VNT_REGISTRY.h"
#include "VNT_SRVPATH.h"
#include "test_support.h"

namespace {

void set_env(const char *name, const char *value) { SetEnvironmentVariableA(name, value); }

TEST(SrvPath, DirectoriesByServerKind)
{
    set_env("VNT_CURRENT_CONFIG", NULL);
    set_env("VNT_BIN", NULL);
    const std::string product = registry_product_name();
    std::string local_bin = path_resolve("VNT_BIN");
    EXPECT_EQ(std::string(srv_path(NULL, "VNT_BIN")), local_bin);
    EXPECT_EQ(std::string(srv_path("localhost", "VNT_BIN")), local_bin);
    EXPECT_EQ(std::string(srv_path("SCADA2", "VNT_CURRENT_CONFIG")), "\\\\SCADA2\\" + product + "\\CURRENT_CONFIG");
    EXPECT_EQ(std::string(srv_path("SCADA2", "REPORTS")), "\\\\SCADA2\\REPORTS");
    /* A local variable of the path's name wins for a remote server. */
    set_env("VNT_CURRENT_CONFIG", "D:\\site\\config");
    EXPECT_STREQ(srv_path("SCADA2", "VNT_CURRENT_CONFIG"), "D:\\site\\config");
    set_env("VNT_CURRENT_CONFIG", "D"); /* one character is no path */
    EXPECT_EQ(std::string(srv_path("SCADA2", "VNT_CURRENT_CONFIG")), "\\\\SCADA2\\" + product + "\\CURRENT_CONFIG");
    set_env("VNT_CURRENT_CONFIG", NULL);
    /* A share that cannot be written gives the local writable directory. */
    EXPECT_EQ(std::string(srv_path("SCADA2", "EXPORTED_DATA")), std::string(path_resolve("EXPORTED_DATA")));

    /* A file URL: logged data is the URL; other directories are found walking up. */
    std::string dir = scratch_dir("srvpath_url");
    make_dirs({dir + "\\a", dir + "\\a\\b", dir + "\\a\\BIN", dir + "\\BIN"});
    write_text_file(dir + "\\BIN\\tool.exe", "x");
    std::string url = "file:///" + dir + "\\a\\b\\data";
    EXPECT_EQ(std::string(srv_path(url.c_str(), "VNT_LOGGED_DATA")), url);
    EXPECT_EQ(std::string(srv_path(url.c_str(), "VNT_BIN")), dir + "\\BIN"); /* a\BIN is empty */
    write_text_file(dir + "\\a\\BIN\\tool.exe", "x");
    EXPECT_EQ(std::string(srv_path(url.c_str(), "VNT_BIN")), dir + "\\a\\BIN");
    EXPECT_EQ(std::string(srv_path(url.c_str(), "VNT_CURRENT_CONFIG")), std::string(path_resolve("VNT_CURRENT_CONFIG")));
    remove_tree(dir);
}

TEST(SrvPath, VisibilityLists)
{
    const struct {
        const char *value; /* null: unset */
        const char *print;
        int visible;
    } cases[] = {
        {NULL, "BOILER", 1},
        {"PUMPS;BOILER", "boiler", 1},
        {"PUMPS;BOILER", "PUMP", 0},
        {"", "BOILER", 0},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0}, /* items above 24 characters */
        {NULL, "", 0},
    };
    for (const auto &c : cases) {
        set_env("VNT_DEVICES", c.value);
        EXPECT_EQ(srv_visible("VNT_DEVICES", c.print), c.visible) << (c.value ? c.value : "(unset)") << " " << c.print;
    }
    set_env("VNT_DEVICES", NULL);
    EXPECT_EQ(srv_visible("", "BOILER"), 0);
    EXPECT_EQ(logger_config_name("trend", 3), std::string("LOGGERS\\trend_3"));
}

DeviceInfo device(const char *dir, const char *print)
{
    DeviceInfo d = {};
    snprintf(d.directory, sizeof d.directory, "%s", dir);
    snprintf(d.print_name, sizeof d.print_name, "%s", print);
    return d;
}

TEST(SrvPath, FiltersKeepVisibleAndAccessibleRecords)
{
    std::string root = scratch_dir("srvpath_root");
    set_env("VNT_CURRENT_CONFIG", root.c_str());
    make_dirs({root + "\\DEV_1", root + "\\DEV_3", root + "\\CALC1", root + "\\LOGGERS"});
    write_text_file(root + "\\DEV_1\\config", "x");
    write_text_file(root + "\\CALC1\\config", "x");
    write_text_file(root + "\\LOGGERS\\trend_1", "x");
    set_env("VNT_DEVICES", "ONE;TWO;THREE");

    /* DEV_2 has no directory yet (accessible), DEV_3 has one without "config",
     * DEV_4 is not in the list. */
    std::vector<DeviceInfo> d = {device("DEV_1", "ONE"), device("DEV_2", "TWO"), device("DEV_3", "THREE"),
                                 device("DEV_4", "FOUR")};
    d.resize(8);
    EXPECT_EQ(srv_filter_devices(NULL, 4, d.data(), GENERIC_READ), 2);
    EXPECT_STREQ(d[4].directory, "DEV_1");
    EXPECT_STREQ(d[5].directory, "DEV_2");
    EXPECT_STREQ(d[2].directory, "DEV_3"); /* the input half stays */
    EXPECT_EQ(srv_device_accessible(NULL, &d[0], GENERIC_READ | GENERIC_WRITE), 0); /* neither access alone */
    /* A URL server's records are all kept. */
    EXPECT_EQ(srv_filter_devices("https://scada2/", 4, d.data(), GENERIC_READ), 4);

    std::vector<ProcessorInfo> p(4);
    snprintf(p[0].name, sizeof p[0].name, "CALC1");
    snprintf(p[0].print_name, sizeof p[0].print_name, "CALCS");
    snprintf(p[1].name, sizeof p[1].name, "CALC1");
    snprintf(p[1].print_name, sizeof p[1].print_name, "HIDDEN");
    set_env("VNT_PROCESSORS", "CALCS");
    EXPECT_EQ(srv_filter_processors(".", 2, p.data(), GENERIC_WRITE), 1);
    EXPECT_STREQ(p[2].print_name, "CALCS");

    std::vector<LoggerInstanceInfo> l(4);
    snprintf(l[0].type_name, sizeof l[0].type_name, "trend");
    l[0].number = 1;
    snprintf(l[0].print_name, sizeof l[0].print_name, "TREND ONE");
    snprintf(l[1].type_name, sizeof l[1].type_name, "trend");
    l[1].number = 2; /* LOGGERS exists, trend_2 does not */
    snprintf(l[1].print_name, sizeof l[1].print_name, "TREND TWO");
    EXPECT_EQ(srv_filter_loggers(NULL, 2, l.data(), GENERIC_READ), 1);
    EXPECT_EQ(l[2].number, 1);

    EXPECT_EQ(srv_file_accessible((root + "\\DEV_1\\config").c_str(), GENERIC_READ), 1);
    EXPECT_EQ(srv_file_accessible((root + "\\DEV_1\\none").c_str(), GENERIC_READ), 0);
    EXPECT_EQ(srv_file_accessible((root + "\\NODIR\\config").c_str(), GENERIC_READ), 1);
    set_env("VNT_DEVICES", NULL);
    set_env("VNT_PROCESSORS", NULL);
    set_env("VNT_CURRENT_CONFIG", NULL);
    remove_tree(root);
}

TEST(SrvPath, SiblingsAreNeverTakenFromTheCurrentDirectory)
{
    std::string bin = scratch_dir("srvpath_bin"), cwd = scratch_dir("srvpath_cwd");
    set_env("VNT_BIN", bin.c_str());
    write_text_file(bin + "\\calc_ex.dll", "x");
    write_text_file(bin + "\\cryva_ex.dll", "x");
    write_text_file(bin + "\\tool.exe", "x");
    write_text_file(cwd + "\\planted.exe", "x");
    write_text_file(cwd + "\\planted_ex.dll", "x");
    CurrentDirectoryKeeper keep;
    ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));
    const char *lib = sibling_library_path(".", "calc12", "ex");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(lib), bin + "\\calc_ex.dll");
    lib = sibling_library_path(NULL, "cryva_3", "ex");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(std::string(lib), bin + "\\cryva_ex.dll");
    const char *prog = sibling_program_path(".", "tool", NULL);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(std::string(prog), "\"" + bin + "\\tool.exe\"");
    EXPECT_EQ(sibling_program_path(".", "planted", NULL), nullptr);
    EXPECT_EQ(sibling_library_path(".", "planted", "ex"), nullptr);
    EXPECT_EQ(sibling_program_path(".", "nothing", NULL), nullptr);
    /* A name is a file name: a path in it would lead the search out of VNT_BIN. */
    std::string relative = "..\\" + cwd.substr(cwd.rfind('\\') + 1) + "\\planted";
    EXPECT_EQ(sibling_program_path(".", relative.c_str(), NULL), nullptr);
    EXPECT_EQ(sibling_program_path(".", (cwd + "\\planted").c_str(), NULL), nullptr);
    keep.restore();
    set_env("VNT_BIN", NULL);
    remove_tree(bin);
    remove_tree(cwd);
}

} // namespace
