/* Extension-library binding: which file a directory's name leads to, the processor
 * search in "DATPROC.TXT", the XML-support cache and where a library may come from.
 *
 * The stand-in libraries (tests/tools/ext_stub.cpp) are copied under the names the
 * library looks for into a temporary VNT_BIN; which one was loaded is read back from
 * the module's file name, and every load counts itself in CRYVA_EXT_LOADS. */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "VNT_EXTLIB.h"
#include "test_support.h"

namespace {

/* The module's file name in lower case (the loader keeps the case it was asked with). */
std::string module_file(HMODULE module)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, sizeof path);
    std::string p(path, n);
    for (char &c : p)
        c = (char)tolower((unsigned char)c);
    size_t slash = p.find_last_of('\\');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

/* The file name of the library ext_load_library(dir) loads, "" when none; the
 * library is freed again. */
std::string loaded_for(const std::string &dir)
{
    HMODULE library = ext_load_library(dir.c_str());
    if (!library)
        return "";
    std::string name = module_file(library);
    FreeLibrary(library);
    return name;
}

int loads()
{
    char text[16] = "0";
    GetEnvironmentVariableA("CRYVA_EXT_LOADS", text, sizeof text);
    return atoi(text);
}

class ExtBinding : public ::testing::Test {
protected:
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch, bin, root, cwd;

    void SetUp() override
    {
        scratch = scratch_dir("ext");
        bin = scratch + "\\bin";
        root = scratch + "\\CONFIG";
        cwd = scratch + "\\cwd";
        make_dirs({bin, root, cwd});
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
        SetEnvironmentVariableA("CRYVA_EXT_LOADS", NULL);
    }
    void TearDown() override
    {
        keep_cwd.restore();
        remove_tree(scratch);
    }
    /* A stand-in under name in dir: "plain" or "xml". */
    void put(const std::string &dir, const char *name, const char *stub = "plain")
    {
        std::string from = test_bin_path(stub[0] == 'x' ? "ext_stub_xml.dll" : "ext_stub_plain.dll");
        ASSERT_TRUE(CopyFileA(from.c_str(), (dir + "\\" + name).c_str(), FALSE)) << name << ": " << GetLastError();
    }
};

TEST_F(ExtBinding, DirectoryNamesLeadToTheirLibraries)
{
    for (const char *file : {"cryva_ex.dll", "calc_ex.dll", "calc7_ex.dll", "calcx_ex.dll", "pqnvx_ex.dll",
                             "abcde_ex.dll", "LS340_ex.dll"})
        put(bin, file);
    struct Case { const char *dir; const char *expected; } cases[] = {
        {"cryva_12", "cryva_ex.dll"},
        {"CRYVA_3", "cryva_ex.dll"},      /* file names compare without case */
        {"calc7", "calc_ex.dll"},         /* numbered processor directories share one */
        {"calc12_3", "calc_ex.dll"},
        {"calc7x", "calc7_ex.dll"},       /* not a number after the word */
        {"calcx", "calcx_ex.dll"},
        {"pqnvx2", "pqnvx_ex.dll"},
        {"abcdefg_1", "abcde_ex.dll"},    /* five characters of the name */
        {"LS340_0_1", "ls340_ex.dll"},    /* cut at the last '_' */
        {"other_1", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(loaded_for(root + "\\" + c.dir), c.expected) << c.dir;
    /* Without a '\' the name is empty and nothing is loaded. */
    EXPECT_EQ(loaded_for("cryva_1"), "");
}

TEST_F(ExtBinding, OnlyLettersAndDigitsNameALibrary)
{
    for (const char *file : {"a.b_ex.dll", "a b_ex.dll", "%41_ex.dll", "plain_ex.dll"})
        put(bin, file);
    for (const char *dir : {"a.b_1", "a b_1", "%41_1", "", "_1"})
        EXPECT_EQ(loaded_for(root + "\\" + dir), "") << dir;
    EXPECT_EQ(loaded_for(root + "\\plain_1"), "plain_ex.dll");
    for (const char *name : {"a.b", "a b", "", "..\\x"})
        EXPECT_EQ(ext_load_library_named(name), nullptr) << name;
}

TEST_F(ExtBinding, PlainNameSearchLeavesOutTheCurrentDirectory)
{
    /* The configuration directory is writable by others: a library planted there,
     * also reached through "." or its own full path in PATH, is never loaded. */
    put(cwd, "plntd_ex.dll");
    std::string path_dir = scratch + "\\path";
    ASSERT_TRUE(CreateDirectoryA(path_dir.c_str(), NULL));
    put(path_dir, "onpth_ex.dll");
    ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));
    char old_path[32768];
    DWORD n = GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
    std::string path = ".;cwd;" + cwd + ";" + path_dir + ";" + std::string(old_path, n);
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", path.c_str()));

    EXPECT_EQ(loaded_for(root + "\\plntd_1"), "");
    EXPECT_EQ(ext_load_library_named("plntd"), nullptr);
    EXPECT_EQ(GetModuleHandleA("plntd_ex.dll"), nullptr);
    /* The normal search still finds a library on an absolute PATH entry... */
    EXPECT_EQ(loaded_for(root + "\\onpth_1"), "onpth_ex.dll");
    /* ...and VNT_BIN by its full path. */
    put(bin, "plntd_ex.dll", "xml");
    HMODULE library = ext_load_library_named("plntd");
    ASSERT_NE(library, nullptr);
    char file[MAX_PATH];
    GetModuleFileNameA(library, file, sizeof file);
    EXPECT_EQ(_stricmp(file, (bin + "\\plntd_ex.dll").c_str()), 0) << file;
    FreeLibrary(library);
    SetEnvironmentVariableA("PATH", std::string(old_path, n).c_str());
}

TEST_F(ExtBinding, UnlistedProcessorFindsTheSharedLibraryThroughDatproc)
{
    put(bin, "cusna_ex.dll");
    put(bin, "cusnd_ex.dll");
    write_text_file(root + "\\DATPROC.TXT",
                    "* processors of this server\r\n"
                    "\r\n"
                    "usrp1,User one,A-UA:10\r\n"
                    "usrp2,User two,D-UD:8\n"
                    "usrp3,User three,A-UC:4,RUN\n"
                    "usrp4,User four,X-UX:4\n"
                    "usrp5,User five,A-U5:0\n"
                    "usrp6,User six\n"
                    "toolongname,Long,A-UL:4\n"
                    "   * usrp7,commented out,A-U7:4\n");
    struct Case { const char *dir; const char *expected; } cases[] = {
        {"usrp1", "cusna_ex.dll"},  /* analogue channel type */
        {"USRP1", "cusna_ex.dll"},  /* names compare without case */
        {"usrp2", "cusnd_ex.dll"},
        {"usrp6", "cusnd_ex.dll"},  /* no channel group: not analogue */
        {"usrp3", ""},              /* run by the server itself */
        {"usrp4", ""},              /* the entry does not parse: type X */
        {"usrp5", ""},              /* nor with 0 channels */
        {"toolo", ""},              /* a name of more than 8 characters */
        {"usrp7", ""},              /* a comment */
        {"usrp9", ""},              /* not listed */
    };
    for (const Case &c : cases)
        EXPECT_EQ(loaded_for(root + "\\" + c.dir), c.expected) << c.dir;
    /* The search runs only when the name finds no library of its own. */
    put(bin, "usrp1_ex.dll");
    EXPECT_EQ(loaded_for(root + "\\usrp1"), "usrp1_ex.dll");
    /* Without a list the processor has no library. */
    DeleteFileA((root + "\\DATPROC.TXT").c_str());
    EXPECT_EQ(loaded_for(root + "\\usrp2"), "");
}

TEST_F(ExtBinding, XmlSupportIsAskedOnceForTheLastDirectory)
{
    put(bin, "xmlsp_ex.dll", "xml");
    put(bin, "nosup_ex.dll");
    const std::string xml_dir = root + "\\xmlsp_1", plain_dir = root + "\\nosup_1";

    EXPECT_EQ(ext_supports_xml(xml_dir.c_str()), 1);
    EXPECT_EQ(loads(), 1);
    EXPECT_EQ(GetModuleHandleA("xmlsp_ex.dll"), nullptr) << "freed after the question";
    std::string upper = xml_dir;
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    EXPECT_EQ(ext_supports_xml(upper.c_str()), 1);
    EXPECT_EQ(loads(), 1) << "the same directory in another case is answered from the cache";

    EXPECT_EQ(ext_supports_xml(plain_dir.c_str()), 0);
    EXPECT_EQ(loads(), 2);
    EXPECT_EQ(ext_supports_xml(xml_dir.c_str()), 1);
    EXPECT_EQ(loads(), 3) << "only the last directory is kept";
    EXPECT_EQ(ext_supports_xml((root + "\\nolib_1").c_str()), 0);
    EXPECT_EQ(ext_supports_xml(nullptr), 0);
}

TEST_F(ExtBinding, EntriesAreOptionalAndBuffersChangeHandsThroughOneHeap)
{
    /* Not a deliverable's name: the real cryva_ex.dll beside the tests would be
     * found first by the normal library search. */
    put(bin, "xmlst_ex.dll", "xml");
    HMODULE library = ext_load_library_named("xmlst");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(ext_entry(library, EX_DO_XML), nullptr);
    EXPECT_EQ(ext_entry(library, EX_GET_CONFIG_PORT), nullptr);
    EXPECT_EQ(ext_entry(nullptr, EX_DO_XML), nullptr);

    auto undecorate = (ExUndecorateConfigFn)(void *)ext_entry(library, EX_UNDECORATE_CONFIG);
    ASSERT_NE(undecorate, nullptr);
    unsigned char plain[4] = {1, 2, 3, 4};
    DecoratedBuffer view = {sizeof plain, plain, 0};
    undecorate(&view);
    ASSERT_NE(view.allocated, 0);
    ASSERT_NE(view.data, (void *)plain);
    const unsigned char reversed[4] = {4, 3, 2, 1};
    EXPECT_EQ(memcmp(view.data, reversed, 4), 0);
    /* The library's buffer is one of the process heap, which this side frees. */
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, view.data), (SIZE_T)4);
    decorated_release(&view);
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(view.allocated, 0);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, NULL));
    /* The caller's own buffer is never freed. */
    DecoratedBuffer own = {sizeof plain, plain, 0};
    decorated_release(&own);
    EXPECT_EQ(own.data, (void *)plain);
    FreeLibrary(library);
}

} // namespace
