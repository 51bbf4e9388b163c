/* The driver's library search, through the real cryva_sc.exe: its current directory
 * is the device's configuration directory, which other accounts may write, so a
 * library that the device type's extension library depends on must never be taken
 * from there. The extension library here is one that imports cryvadep.dll, a library
 * that notes every load in a file beside itself; it stands beside the driver as the
 * device type's "cryva_ex.dll". */
#include <gtest/gtest.h>

#include <string>

#include "driver_rig.h"
#include "test_support.h"

using rig::DriverRig;

namespace {

const char DEPENDENCY[] = "cryvadep.dll";

TEST(DriverDllSearch, TheConfigurationDirectoryLendsNoLibraryToTheExtensionLibrary)
{
    const struct {
        const char *label;
        bool beside_program; /* a copy of the dependency in the program's directory too */
    } cases[] = {
        {"only in the configuration directory", false},
        {"beside the program as well", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        rig::Instrument s;
        DriverRig r(s.address, {{0}});
        ASSERT_TRUE(CopyFileA(test_bin_path("ext_needs_probe.dll").c_str(), (r.root + "\\cryva_ex.dll").c_str(),
                              FALSE))
            << GetLastError();
        r.write_config(); /* makes the configuration directory */
        r.write_default_channels();
        const std::string planted = r.device_dir + "\\" + DEPENDENCY, own = r.root + "\\" + DEPENDENCY;
        ASSERT_TRUE(CopyFileA(test_bin_path(DEPENDENCY).c_str(), planted.c_str(), FALSE)) << GetLastError();
        if (c.beside_program) {
            ASSERT_TRUE(CopyFileA(test_bin_path(DEPENDENCY).c_str(), own.c_str(), FALSE)) << GetLastError();
        }

        /* The device serves as usual: the configuration readers have bound (or tried
         * to bind) the extension library by the time it is ready. */
        r.start();
        ASSERT_TRUE(r.wait_ready()) << r.error_message();
        EXPECT_EQ("", r.error_message());
        EXPECT_FALSE(file_is_there(planted + ".loaded")) << "the dependency was loaded from the configuration directory";
        /* The program's own directory still serves the extension library's dependencies. */
        EXPECT_EQ(c.beside_program, file_is_there(own + ".loaded"));
        EXPECT_EQ(0u, r.stop());
    }
}

} // namespace
