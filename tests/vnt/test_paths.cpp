/* Configuration paths: the environment, the registry indirection, the product root
 * and the writable fallbacks of the user-data directories, against the prefix's real
 * environment, registry and file system.
 *
 * Every case is its own process, so the cached product name starts unread in each.
 * The registry keys written here ("SOFTWARE\Velmorquist" of both hives) are shared
 * with other tests and persist in the prefix: each case removes them before and after.
 *
 * Wine's AccessCheck follows the Unix mode bits, and neither the read-only attribute
 * nor a new DACL changes them for a directory. A directory is made unwritable by
 * running the Linux /bin/chmod on its Unix name (Wine starts Unix programs through
 * CreateProcess, and wine_get_unix_file_name gives the mapping). */
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <errno.h>
#include <string>
#include <vector>

#include "VNT_PATHS.h"
#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"
#include "test_support.h"

namespace {

const char MAKER_KEY[] = "SOFTWARE\\Velmorquist";
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";
const char TEST_PRODUCT[] = "CryvaPathsTest";
const char CLASSES_KEY[] = "Software\\Classes\\cryva_test_paths";
/* The write filter's "already committed" marker: present, the guard starts nothing. */
const char EWF_KEY[] = "SOFTWARE\\EWF";

void remove_registry()
{
    reg_remove_product_trees();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, CLASSES_KEY);
}

std::string system_drive()
{
    char dir[MAX_PATH];
    EXPECT_GT(GetSystemDirectoryA(dir, sizeof dir), 0u);
    return std::string(1, dir[0]);
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string text(const char *result)
{
    return result ? result : "(null)";
}

bool is_directory(const std::string &path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

/* Starts a Linux program under Wine. Wine gives no usable handle of such a process
 * (waiting fails with error 6), so callers poll for the program's effect. */
bool start_unix(const std::string &command_line)
{
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

std::string unix_name(const std::string &path)
{
    typedef char *(CDECL * to_unix_fn)(const WCHAR *);
    auto to_unix = (to_unix_fn)(void *)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!to_unix)
        return "";
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char *name = to_unix(wide);
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

/* chmod of the directory's Unix name, then waits (up to 5 s) until the write check
 * sees the change. */
bool set_writable(const std::string &path, bool writable)
{
    std::string command = std::string("/bin/chmod ") + (writable ? "0755" : "0555") + " \"" + unix_name(path) + "\"";
    if (!start_unix(command))
        return false;
    for (int i = 0; i < 500; i++) {
        if ((sys_write_access(path.c_str(), GENERIC_WRITE) != 0) == writable)
            return true;
        Sleep(10);
    }
    return false;
}

std::string local_app_data()
{
    char dir[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, dir), S_OK);
    return dir;
}

/* Variables any case may set; cleared so an inherited one cannot decide a result. */
const char *const VARIABLES[] = {"VNT_BIN", "QD2_BIN", "VNT_CURRENT_CONFIG", "EXPORTED_DATA", "VNT_EXPORTED_DATA",
                                 "REPLAY_OPTIONS", "VNT_EXPORTED_IMAGES", "EXPORTED_IMAGES"};

class Paths : public ::testing::Test {
protected:
    std::string scratch; /* a directory of this case's own */

    void SetUp() override
    {
        remove_registry();
        for (const char *v : VARIABLES)
            SetEnvironmentVariableA(v, NULL);
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
        scratch = std::string(temp) + "cryva_paths_" + std::to_string(GetCurrentProcessId());
        remove_tree(scratch);
        ASSERT_TRUE(CreateDirectoryA(scratch.c_str(), NULL)) << GetLastError();
        remove_tree(test_product_fallback());
        sdk_stub_remove();
    }

    void TearDown() override
    {
        sdk_release();
        EXPECT_TRUE(sdk_stub_remove());
        remove_registry();
        if (is_directory(locked()))
            set_writable(locked(), true);
        remove_tree(scratch);
        remove_tree(test_product_fallback());
        RemoveDirectoryA((local_app_data() + "\\Velmorquist").c_str()); /* only when empty */
    }

    std::string locked() const
    {
        return scratch + "\\locked";
    }

    static std::string test_product_fallback()
    {
        return local_app_data() + "\\Velmorquist\\" + TEST_PRODUCT;
    }

    static void use_test_product()
    {
        reg_set_string(HKEY_LOCAL_MACHINE, MAKER_KEY, "ProductName", TEST_PRODUCT);
    }
};

TEST_F(Paths, UnsetVariableNamesTheDirectoryBelowTheProductRootInUpperCase)
{
    const std::string root = system_drive() + ":\\VANTOREL\\";
    struct Case { const char *name; std::string expected; } cases[] = {
        {"VNT_BIN", root + "BIN"},
        {"QD2_BIN", root + "BIN"},
        {"qd2_bin", root + "BIN"},
        {"vnt_saved_values", root + "SAVED_VALUES"},
        {"EXPORTED_DATA", root + "EXPORTED_DATA"},
        {"Site_Dir", root + "SITE_DIR"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(path_lookup(c.name)), c.expected) << c.name;

    EXPECT_EQ(path_root_drive(), system_drive()[0]);
    EXPECT_EQ(text(path_root()), system_drive() + ":\\Vantorel");
    EXPECT_EQ(text(path_root_of("Other")), system_drive() + ":\\Other");
}

TEST_F(Paths, EmbeddedControllerRootIsOnDriveD)
{
    HKEY marker;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, EWF_KEY, 0, NULL, REG_OPTION_VOLATILE, KEY_SET_VALUE, NULL, &marker,
                              NULL),
              ERROR_SUCCESS);
    RegCloseKey(marker);
    ASSERT_NO_FATAL_FAILURE(sdk_stub_install());

    EXPECT_EQ(path_root_drive(), 'D');
    EXPECT_EQ(text(path_root()), "D:\\Pellin");
    EXPECT_EQ(text(path_lookup("VNT_BIN")), "D:\\PELLIN\\BIN");
}

TEST_F(Paths, SetVariableIsReturnedAsItIsAndTheOldPrefixReadsTheNewVariable)
{
    /* Only the "VNT_" variable counts: an old-style variable of its own is not read. */
    ASSERT_TRUE(SetEnvironmentVariableA("QD2_BIN", "Y:\\old\\bin"));
    EXPECT_EQ(text(path_lookup("QD2_BIN")), system_drive() + ":\\VANTOREL\\BIN");

    ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", "x:\\Plant\\bin"));
    EXPECT_EQ(text(path_lookup("VNT_BIN")), "x:\\Plant\\bin");
    EXPECT_EQ(text(path_lookup("QD2_BIN")), "x:\\Plant\\bin");
    EXPECT_EQ(text(path_lookup("qd2_BIN")), "x:\\Plant\\bin");
}

TEST_F(Paths, IndirectionReadsTheProductKeyFirstThenTheLiteralKey)
{
    use_test_product();
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\" + TEST_PRODUCT, "Root:", "E:\\FromProduct");
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Root:", "E:\\FromLiteral");
    ASSERT_TRUE(SetEnvironmentVariableA("VNT_CURRENT_CONFIG", "%\\LocalMachine\\SOFTWARE\\Velmorquist\\Vantorel\\Root:%"));

    /* The first lookup of the process already knows the product name. */
    EXPECT_EQ(text(path_lookup("VNT_CURRENT_CONFIG")), "E:\\FromProduct");
    /* A product value too long for the lookup is that key's answer, not a cue for the
     * literal key's value: that would be another directory. */
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\" + TEST_PRODUCT, "Root:", std::string(300, 'p'));
    EXPECT_EQ(text(path_lookup("VNT_CURRENT_CONFIG")), "%\\LocalMachine\\SOFTWARE\\Velmorquist\\Vantorel\\Root:%");
    reg_delete_value(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\" + TEST_PRODUCT, "Root:");
    EXPECT_EQ(text(path_lookup("VNT_CURRENT_CONFIG")), "E:\\FromLiteral");
}

TEST_F(Paths, IndirectionRootNamesInAnyCaseNameTheirHives)
{
    /* A different text in each hive, so a root name mapped to the wrong hive shows. */
    reg_set_string(HKEY_CURRENT_USER, std::string(MAKER_KEY) + "\\PathsTest", "Dir", "U:\\user");
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\PathsTest", "Dir", "M:\\machine");
    reg_set_string(HKEY_LOCAL_MACHINE, CLASSES_KEY, "Dir", "K:\\classes");
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\PathsTest", "", "D:\\default");
    struct Case { const char *value; const char *expected; } cases[] = {
        {"%\\CurrentUser\\SOFTWARE\\Velmorquist\\PathsTest\\Dir%", "U:\\user"},
        {"%\\currentuser\\software\\velmorquist\\pathstest\\dir%", "U:\\user"},
        {"%\\LOCALMACHINE\\SOFTWARE\\Velmorquist\\PathsTest\\Dir%", "M:\\machine"},
        {"%\\ClassesRoot\\cryva_test_paths\\Dir%", "K:\\classes"},
        {"%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\%", "D:\\default"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", c.value));
        EXPECT_EQ(text(path_lookup("VNT_BIN")), c.expected) << c.value;
    }
}

TEST_F(Paths, ValuesNotNamingAReadableRegistryValueAreReturnedUnchanged)
{
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\PathsTest", "Dir", "M:\\machine");
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\PathsTest", "Long", std::string(300, 'L'));
    const char *values[] = {
        "%Temp%",                                                  /* a word, no backslash */
        "%\\NoSuchRoot\\SOFTWARE\\Velmorquist\\PathsTest\\Dir%",   /* not one of the seven */
        "%\\Local\\SOFTWARE\\Velmorquist\\PathsTest\\Dir%",        /* a root name's beginning */
        "%\\LocalMachine%",                                        /* no key path */
        "%\\LocalMachine\\Dir%",                                   /* no value name after a key */
        "%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Missing%",
        "%\\LocalMachine\\SOFTWARE\\Velmorquist\\NoKey\\Dir%",
        "%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Long%", /* longer than the buffer */
        "%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Dir",  /* no closing percent */
        "\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Dir%",
        "%",
        "%%",
        "",
    };
    for (const char *v : values) {
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", v));
        EXPECT_EQ(text(path_lookup("VNT_BIN")), v) << v;
    }
}

TEST_F(Paths, IndirectionTakesOnlyTextValuesThatFit)
{
    const std::string key = std::string(MAKER_KEY) + "\\PathsTest";
    const std::string full(256, 'F');
    reg_set_string(HKEY_LOCAL_MACHINE, key, "Full", full);
    const std::string bare = "B:\\bin"; /* stored without a NUL */
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Bare", REG_SZ, bare.data(), (DWORD)bare.size());
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Expand", REG_EXPAND_SZ, "E:\\bin", 7);
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Binary", REG_BINARY, bare.data(), (DWORD)bare.size());
    const DWORD number = 0x3a43; /* "C:" as bytes */
    reg_set_raw(HKEY_LOCAL_MACHINE, key, "Number", REG_DWORD, &number, sizeof number);

    struct Case { const char *value; std::string expected; } cases[] = {
        {"Full", full},
        /* A shorter value without any NUL after a longer one leaves none of the old text. */
        {"Bare", "B:\\bin"},
        {"Expand", "E:\\bin"},
        /* Not a text: the variable's own value, percent signs and all. */
        {"Binary", "%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Binary%"},
        {"Number", "%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\Number%"},
    };
    for (const Case &c : cases) {
        const std::string variable = std::string("%\\LocalMachine\\SOFTWARE\\Velmorquist\\PathsTest\\") + c.value + "%";
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", variable.c_str()));
        EXPECT_EQ(text(path_lookup("VNT_BIN")), c.expected) << c.value;
    }
}

TEST_F(Paths, TooLongNamesAndResultsAreRefused)
{
    struct Case { std::string name; bool fits; } cases[] = {
        {std::string(250, 'N'), false},                 /* the name itself */
        {std::string(300, 'N'), false},
        {"VNT_" + std::string(245, 'N'), false},         /* 249: root + 245 is 257 characters */
        {std::string(249, 'N'), false},
        {std::string(244, 'N'), true},                   /* root + 244 is 256: fits */
    };
    const std::string root = system_drive() + ":\\VANTOREL\\";
    for (const Case &c : cases) {
        errno = 0;
        const char *r = path_lookup(c.name.c_str());
        if (c.fits) {
            EXPECT_EQ(text(r), root + upper(c.name)) << c.name.size();
        } else {
            EXPECT_EQ(r, nullptr) << c.name.size();
            EXPECT_EQ(errno, EINVAL) << c.name.size();
        }
    }

    /* 249 characters pass the name check: a variable of that name is read. */
    const std::string longest(249, 'V');
    ASSERT_TRUE(SetEnvironmentVariableA(longest.c_str(), "V:\\set"));
    EXPECT_EQ(text(path_lookup(longest.c_str())), "V:\\set");
    EXPECT_EQ(path_resolve(std::string(250, 'V').c_str()), nullptr);
}

TEST_F(Paths, RootValueOverridesTheDefaultRoot)
{
    const std::string drive = system_drive();
    struct Case { std::string root; std::string expected_root; std::string other_root; bool bin_fits; } cases[] = {
        {"Q:\\Plant Root", "Q:\\Plant Root", drive + ":\\Other", true},
        {std::string(252, 'R'), std::string(252, 'R'), drive + ":\\Other", true}, /* + "\BIN" is 256 */
        {std::string(253, 'R'), std::string(253, 'R'), drive + ":\\Other", false}, /* 257: refused */
        /* Unreadable (longer than the buffer): the defaults. */
        {std::string(300, 'R'), drive + ":\\Vantorel", drive + ":\\Other", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.root.size());
        reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Root:", c.root);
        EXPECT_EQ(text(path_root()), c.expected_root);
        /* Another product's root is read from that product's key, which has none. */
        EXPECT_EQ(text(path_root_of("Other")), c.other_root);
        errno = 0;
        const char *bin = path_lookup("VNT_BIN");
        if (c.bin_fits) {
            EXPECT_EQ(text(bin), upper(c.expected_root) + "\\BIN");
        } else {
            EXPECT_EQ(bin, nullptr);
            EXPECT_EQ(errno, EINVAL);
        }
    }
}

TEST_F(Paths, RootOfAProductIsReadFromThatProductsKey)
{
    use_test_product();
    const std::string drive = system_drive();
    const std::string current = std::string(MAKER_KEY) + "\\" + TEST_PRODUCT;
    reg_set_string(HKEY_LOCAL_MACHINE, current, "Root:", "E:\\Current");
    reg_set_string(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\Other", "Root:", "F:\\Other root");
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "Root:", "G:\\Literal");

    EXPECT_EQ(text(path_root()), "E:\\Current");
    EXPECT_EQ(text(path_root_of(TEST_PRODUCT)), "E:\\Current");
    EXPECT_EQ(text(path_root_of("cryvapathstest")), "E:\\Current"); /* the current one in any case */
    EXPECT_EQ(text(path_root_of("Other")), "F:\\Other root");
    /* The literal word names its own key here, not the current product's. */
    EXPECT_EQ(text(path_root_of("Vantorel")), "G:\\Literal");
    EXPECT_EQ(text(path_root_of("Unset")), drive + ":\\Unset");

    /* The current product falls back to the literal key; another product does not. */
    reg_delete_value(HKEY_LOCAL_MACHINE, current, "Root:");
    EXPECT_EQ(text(path_root()), "G:\\Literal");
    reg_delete_value(HKEY_LOCAL_MACHINE, std::string(MAKER_KEY) + "\\Other", "Root:");
    EXPECT_EQ(text(path_root_of("Other")), drive + ":\\Other");
}

TEST_F(Paths, MissingUserDataDirectoriesAreCreated)
{
    struct Case { const char *variable; const char *name; } cases[] = {
        {"REPLAY_OPTIONS", "REPLAY_OPTIONS"},
        {"VNT_EXPORTED_IMAGES", "VNT_EXPORTED_IMAGES"},
        {"VNT_EXPORTED_DATA", "qd2_exported_data"},
        {"EXPORTED_DATA", "exported_data"},
    };
    for (const Case &c : cases) {
        const std::string dir = scratch + "\\" + c.variable;
        ASSERT_TRUE(SetEnvironmentVariableA(c.variable, dir.c_str()));
        EXPECT_EQ(text(path_resolve(c.name)), dir) << c.name;
        EXPECT_TRUE(is_directory(dir)) << c.name;
    }

    /* Other names are looked up only: nothing is created for them. */
    const std::string bin = scratch + "\\bin";
    ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
    EXPECT_EQ(text(path_resolve("VNT_BIN")), bin);
    EXPECT_FALSE(is_directory(bin));
}

TEST_F(Paths, UnwritableUserDataFallsBackToLocalApplicationData)
{
    use_test_product();
    const std::string locked = this->locked();
    ASSERT_TRUE(CreateDirectoryA(locked.c_str(), NULL));
    ASSERT_TRUE(set_writable(locked, false)) << unix_name(locked);
    ASSERT_EQ(GetSystemMetrics(SM_REMOTESESSION), 0);

    struct Case { const char *variable; const char *name; const char *leaf; } cases[] = {
        {"EXPORTED_DATA", "EXPORTED_DATA", "EXPORTED_DATA"},
        {"VNT_EXPORTED_IMAGES", "VNT_EXPORTED_IMAGES", "EXPORTED_IMAGES"},
        {"REPLAY_OPTIONS", "REPLAY_OPTIONS", "REPLAY_OPTIONS"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(SetEnvironmentVariableA(c.variable, locked.c_str()));
        const std::string expected = test_product_fallback() + "\\" + c.leaf;
        EXPECT_EQ(text(path_resolve(c.name)), expected) << c.name;
        EXPECT_TRUE(is_directory(expected)) << c.name;
        EXPECT_TRUE(sys_write_access(expected.c_str(), GENERIC_WRITE)) << c.name;
    }
}

} // namespace
