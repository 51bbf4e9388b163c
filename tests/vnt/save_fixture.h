/* The configuration tree that the saver tests save into: a scratch
 * "...\CURRENT_CONFIG" root (VNT_CURRENT_CONFIG) with its own "config", the device
 * directory "cfgt_1" below it, and a VNT_BIN that holds the directory's extension
 * library under the name the runtime library looks for ("cfgt_ex.dll").
 *
 * WriteXML and ReadXML live under the product's key, which every process of the
 * prefix shares: the saver tests hold the fixed-names lock, and the fixture removes
 * the maker's trees before and after each case. Event-log reports are captured. */
#ifndef CRYVA_SAVE_FIXTURE_H
#define CRYVA_SAVE_FIXTURE_H

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "VNT_CFGSAVE.h"
#include "VNT_EVENTLOG.h"
#include "ext_xml.h"
#include "test_support.h"

namespace save_fixture {

inline std::vector<std::string> &events()
{
    static std::vector<std::string> seen;
    return seen;
}

inline void capture(const char *, WORD, WORD, DWORD, PSID, const char *text)
{
    events().push_back(text ? text : "");
}

inline FILETIME file_time(const std::string &path)
{
    FILETIME t = {};
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0,
                           NULL);
    EXPECT_NE(f, INVALID_HANDLE_VALUE) << path;
    if (f != INVALID_HANDLE_VALUE) {
        GetFileTime(f, NULL, NULL, &t);
        CloseHandle(f);
    }
    return t;
}

/* Sets the file's write time back to 2001, so any write shows. */
inline void age_file(const std::string &path)
{
    SYSTEMTIME old = {2001, 1, 1, 1, 0, 0, 0, 0};
    FILETIME t;
    SystemTimeToFileTime(&old, &t);
    HANDLE f = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << path;
    ASSERT_TRUE(SetFileTime(f, NULL, NULL, &t));
    CloseHandle(f);
}

inline bool aged(const std::string &path)
{
    FILETIME t = file_time(path);
    SYSTEMTIME s;
    FileTimeToSystemTime(&t, &s);
    return s.wYear == 2001;
}

class SaveTree : public ::testing::Test {
protected:
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch, bin, root, dir;
    std::vector<uint8_t> root_config = std::vector<uint8_t>(705, 0);

    void SetUp() override
    {
        reg_remove_product_trees();
        scratch = scratch_dir("save");
        bin = scratch + "\\bin";
        root = scratch + "\\CURRENT_CONFIG";
        dir = root + "\\cfgt_1";
        make_dirs({bin, root, dir});
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str()));
        for (const char *v : {EXT_XML_REJECT, EXT_XML_VIEW_SIZE, EXT_XML_EXTRA_SIZE})
            SetEnvironmentVariableA(v, NULL);
        root_config[0] = 1; /* the root's own flag byte, which the touch writes back */
        write_file(root + "\\config", root_config);
        events().clear();
        event_seam_sink(capture);
    }
    void TearDown() override
    {
        keep_cwd.restore();
        cfg_seam_com_result(S_OK);
        event_seam_sink(NULL);
        remove_tree(scratch);
        reg_remove_product_trees();
    }

    /* The directory's extension library: a DLL of the test's directory. */
    void library(const char *dll)
    {
        std::string from = test_bin_path(dll);
        ASSERT_TRUE(CopyFileA(from.c_str(), (bin + "\\cfgt_ex.dll").c_str(), FALSE)) << dll << " " << GetLastError();
    }
    void switch_value(const char *name, const char *value)
    {
        reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Vantorel", name, value);
    }
    /* The history switch: byte 1 of the root's "config". */
    void history_on()
    {
        root_config[1] = 1;
        write_file(root + "\\config", root_config);
    }
    std::string at(const char *name) const { return dir + "\\" + name; }
    std::string history_path() const { return root + "\\recent_history.txt"; }

    /* The history's lines without their date, time and user columns. */
    std::vector<std::string> history_changes() const
    {
        std::vector<std::string> out;
        std::string text = test_file_text(history_path());
        if (text == "<missing>")
            return out;
        size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            std::string line = text.substr(start, end - start);
            size_t tab = 0;
            for (int i = 0; i < 3 && tab != std::string::npos; i++)
                tab = line.find('\t', tab + (i ? 1 : 0));
            out.push_back(tab == std::string::npos ? "<malformed> " + line : line.substr(tab + 1));
            start = end + 2;
        }
        if (start < text.size())
            out.push_back("<unterminated> " + text.substr(start));
        return out;
    }
};

} // namespace save_fixture

#endif
