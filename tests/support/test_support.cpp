/* Shared test helpers: executable directory, registry fixtures, SDK stand-in.
 * See test_support.h. */
#include "test_support.h"

#include "plant.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// Most helpers here are thin wrappers over Win32 or stream calls that turn a failure into a
// GoogleTest failure or into a marker value the caller can compare. They share no state except the
// registry, the file system and the current directory, so what one case leaves there is visible to
// the next. These two keys are the ones reg_remove_product_trees clears.
const char MAKER_KEY[] = "SOFTWARE\\Velmorquist";
const char EWF_KEY[] = "SOFTWARE\\EWF";

} // namespace

const char SDK_STUB_INSTALLED[] = "C:\\WINDOWS\\XPacSDK.dll";

std::string test_bin_dir()
{
    char path[MAX_PATH];
    DWORD len = GetModuleFileNameA(NULL, path, sizeof path);
    // A path that does not fit is cut and the buffer size is returned, so a length of 260 with
    // this 260-byte buffer means truncation, not success.
    if (len == 0 || len >= sizeof path) {
        ADD_FAILURE() << "GetModuleFileNameA failed with error " << GetLastError();
        return "";
    }
    std::string p(path, len);
    size_t slash = p.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string test_bin_path(const char *file)
{
    std::string dir = test_bin_dir();
    return dir.empty() ? std::string() : dir + "\\" + file;
}

std::string test_file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void reg_set_raw(HKEY root, const std::string &key, const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY k;
    // ASSERT leaves only this helper, before k is used; the calling case runs on, marked as
    // failed.
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL), ERROR_SUCCESS) << key;
    LONG rc = RegSetValueExA(k, name, 0, type, (const BYTE *)data, size);
    RegCloseKey(k);
    EXPECT_EQ(rc, ERROR_SUCCESS) << key << "\\" << name;
}

void reg_set_string(HKEY root, const std::string &key, const char *name, const std::string &value)
{
    // The size counts the NUL: "abc" is stored as 4 bytes.
    reg_set_raw(root, key, name, REG_SZ, value.c_str(), (DWORD)value.size() + 1);
}

std::string reg_get_string(HKEY root, const std::string &key, const char *name)
{
    char buf[512];
    DWORD size = sizeof buf;
    LONG r = RegGetValueA(root, key.c_str(), name, RRF_RT_REG_SZ, NULL, buf, &size);
    // A missing key or value reads as "<error 2>", and text too long for the 512 bytes as "<error
    // 234>", so a comparison in a test shows the cause.
    return r == ERROR_SUCCESS ? std::string(buf) : "<error " + std::to_string(r) + ">";
}

bool reg_key_exists(HKEY root, const std::string &key)
{
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

void reg_delete_value(HKEY root, const std::string &key, const char *name, bool required)
{
    HKEY k;
    LONG rc = RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k);
    if (rc != ERROR_SUCCESS) {
        if (required)
            ADD_FAILURE() << "cannot open " << key << ": " << rc;
        return;
    }
    rc = RegDeleteValueA(k, name);
    RegCloseKey(k);
    if (required) {
        EXPECT_EQ(rc, ERROR_SUCCESS) << key << "\\" << name;
    }
}

void reg_remove_product_trees()
{
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, MAKER_KEY);
    RegDeleteTreeA(HKEY_CURRENT_USER, MAKER_KEY);
    // Unlike the tree deletions above, this call removes the key only while it has no subkeys. All
    // three results are ignored because the keys may not exist.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, EWF_KEY);
}

void sdk_stub_install()
{
    ASSERT_TRUE(CopyFileA(test_bin_path("XPacSDK.dll").c_str(), SDK_STUB_INSTALLED, FALSE)) << GetLastError();
}

bool sdk_stub_remove()
{
    return DeleteFileA(SDK_STUB_INSTALLED) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void remove_tree(const std::string &path)
{
    plant_remove_tree(path);
}

std::string scratch_dir(const char *label)
{
    char temp[MAX_PATH];
    DWORD n = GetTempPathA(sizeof temp, temp);
    EXPECT_GT(n, 0u);
    std::string dir = std::string(temp) + "cryva_" + label + "_" + std::to_string(GetCurrentProcessId());
    // Must come before the creation, which fails on an existing directory. The same label used
    // twice in one process, or a reused process id, names the same directory.
    remove_tree(dir);
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), NULL)) << dir << ": " << GetLastError();
    return dir;
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    // Closing flushes the buffered bytes, so a write error may show up only here; the check has to
    // follow it.
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}

void write_text_file(const std::string &path, const std::string &text)
{
    write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that did not open ends at once, so a missing file and an empty one look the same;
    // test_file_text tells them apart.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool file_is_there(const std::string &path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void make_dirs(const std::vector<std::string> &dirs)
{
    // Only the last path component is created, so parents must be listed first, and an existing
    // directory counts as a failure.
    for (const std::string &d : dirs)
        EXPECT_TRUE(CreateDirectoryA(d.c_str(), NULL)) << d << ": " << GetLastError();
}

CurrentDirectoryKeeper::CurrentDirectoryKeeper()
{
    char here[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof here, here);
    EXPECT_TRUE(n > 0 && n < sizeof here);
    // When the buffer is too small, n is the size needed, not a length. saved_ then stays empty
    // and restore() does nothing.
    saved_.assign(here, n < sizeof here ? n : 0);
}

void CurrentDirectoryKeeper::restore()
{
    if (!saved_.empty()) {
        EXPECT_TRUE(SetCurrentDirectoryA(saved_.c_str())) << saved_;
    }
}

CurrentDirectoryKeeper::~CurrentDirectoryKeeper()
{
    restore();
}
