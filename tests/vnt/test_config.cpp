/* Device configuration files and the XML choice: "config" and "saveconfig" read
 * back field by field from files written here by byte offset, short and missing
 * files with their explicit errors, the extra block, the one rule for XML or binary,
 * and the registry switches with their defaults per product name.
 *
 * The switches live under the product's key, shared by every process of the
 * prefix: the fixture removes the maker's trees before and after each case. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <string>
#include <vector>

#include "VNT_CONFIG.h"
#include "VNT_EXTLIB.h"
#include "VNT_REGISTRY.h"
#include "VNT_SECDIR.h"
#include "VNT_XML.h"
#include "device_config.h"
#include "test_support.h"

namespace {

const char MAKER_KEY[] = "SOFTWARE\\Velmorquist";
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

void put_u32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

void put_text(std::vector<uint8_t> &b, size_t at, const char *text)
{
    memcpy(&b[at], text, strlen(text));
}

class ConfigFiles : public ::testing::Test {
protected:
    CurrentDirectoryKeeper keep_cwd;
    std::string scratch, bin, dir;

    void SetUp() override
    {
        reg_remove_product_trees();
        scratch = scratch_dir("config");
        bin = scratch + "\\bin";
        dir = scratch + "\\CURRENT_CONFIG\\cfgt_1";
        make_dirs({bin, scratch + "\\CURRENT_CONFIG", dir});
        ASSERT_TRUE(SetEnvironmentVariableA("VNT_BIN", bin.c_str()));
        SetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", NULL);
    }
    void TearDown() override
    {
        keep_cwd.restore();
        remove_tree(scratch);
        reg_remove_product_trees();
    }
    /* The device type's extension library: "xml" (Ex_DoXml and the extra offset
     * entry) or "plain" (no entries). */
    void library(const char *stub)
    {
        std::string from = test_bin_path(stub[0] == 'x' ? "ext_stub_xml.dll" : "ext_stub_plain.dll");
        ASSERT_TRUE(CopyFileA(from.c_str(), (bin + "\\cfgt_ex.dll").c_str(), FALSE)) << GetLastError();
    }
    std::string at(const char *name) const { return dir + "\\" + name; }
};

/* ---- the binary files ---- */

TEST_F(ConfigFiles, BinaryFilesReadBackFieldByField)
{
    std::vector<uint8_t> config(705, 0);
    config[0] = 1;                        /* AutoEnable */
    put_u32(config, 1, 2500);             /* ScanRate */
    config[5] = 350 & 0xFF;               /* Model, 16 bits */
    config[6] = 350 >> 8;
    config[7] = COMM_ETHERNET;
    put_text(config, 8, "COM12X");        /* six characters, no NUL */
    config[14] = 1;                       /* GPIB board */
    config[15] = 12;                      /* GPIB address */
    put_u32(config, 17, 57600);           /* baud rate */
    config[21] = PARITY_7_ODD;
    config[22] = 3;                       /* excitation frequency */
    put_text(config, 23, "192.168.0.9");
    config[704] = 0xEE;                   /* the last reserved byte */
    write_file(at("config"), config);
    write_file(at("saveconfig"), {1, 0, 0x78, 0x56, 0x34, 0x12});

    DeviceConfig cfg;
    memset(&cfg, 0x55, sizeof cfg);
    uint8_t auto_enable = 9, save_outputs = 9, save_by_tag = 9;
    int32_t save_rate = 0;
    ASSERT_EQ(cfg_read_config(dir.c_str(), &cfg, sizeof cfg, NULL, 0, NULL, &auto_enable, &save_outputs,
                              &save_by_tag, &save_rate),
              0);
    EXPECT_EQ(auto_enable, 1);
    EXPECT_EQ(cfg.scan_rate, 2500u);
    EXPECT_EQ(cfg.connection.model, 350);
    EXPECT_EQ(cfg.connection.communication, COMM_ETHERNET);
    EXPECT_EQ(std::string(cfg.connection.com_port, COM_PORT_SIZE), "COM12X");
    EXPECT_EQ(cfg.connection.gpib_board, 1);
    EXPECT_EQ(cfg.connection.gpib_address, 12);
    EXPECT_EQ(cfg.connection.baud_rate, 57600u);
    EXPECT_EQ(cfg.connection.parity, PARITY_7_ODD);
    EXPECT_EQ(cfg.connection.excitation_frequency, 3);
    EXPECT_STREQ(cfg.connection.ethernet_address, "192.168.0.9");
    EXPECT_EQ(cfg.reserved55[648], 0xEE);
    EXPECT_EQ(save_outputs, 1);
    EXPECT_EQ(save_by_tag, 0);
    EXPECT_EQ(save_rate, 0x12345678);

    /* The driver's two calls, on the current directory. */
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    DeviceConfig again;
    memset(&again, 0, sizeof again);
    ASSERT_EQ(cfg_read_device_config(&again, DEVICE_CONFIG_SIZE), 0);
    EXPECT_EQ(memcmp(&again, &cfg, sizeof cfg), 0);
    write_file(at("saveconfig"), {0, 1, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_EQ(cfg_read_save_settings(&save_outputs, &save_by_tag, &save_rate), 0);
    EXPECT_EQ(save_outputs, 0);
    EXPECT_EQ(save_by_tag, 1);
    EXPECT_EQ(save_rate, -1);
    /* Nothing asked, nothing read: a directory without files is no failure. */
    EXPECT_EQ(cfg_read_config(scratch.c_str(), NULL, 0, NULL, 0, NULL, NULL, NULL, NULL, NULL), 0);
}

/* A read that fails changes none of the caller's records: what a short file holds
 * never reaches them, nor what an earlier group of the same read delivered. */
TEST_F(ConfigFiles, ShortAndMissingFilesFailWithTheirErrorAndChangeNothing)
{
    library("plain");
    write_file(at("extra.bin"), {1, 2, 3, 4});
    ASSERT_TRUE(CreateDirectoryA(at("adir").c_str(), NULL)); /* an extra "file" that does not open */
    struct Case {
        const char *label;
        int config_size;     /* bytes of "config"; -1 missing */
        int saveconfig_size; /* bytes of "saveconfig"; -1 missing */
        bool ask_config, ask_save, ask_auto;
        const char *extra;   /* extra block file asked for, or null */
        int error;
    } cases[] = {
        {"config one byte short", 704, 6, true, false, false, nullptr, ERROR_HANDLE_EOF},
        {"config of AutoEnable only", 1, 6, true, false, false, nullptr, ERROR_HANDLE_EOF},
        {"config missing", -1, 6, true, false, false, nullptr, ERROR_FILE_NOT_FOUND},
        {"saveconfig of 5 bytes", 705, 5, false, true, false, nullptr, ERROR_HANDLE_EOF},
        {"saveconfig of 2 bytes", 705, 2, false, true, false, nullptr, ERROR_HANDLE_EOF},
        {"saveconfig of 1 byte", 705, 1, false, true, false, nullptr, ERROR_HANDLE_EOF},
        {"saveconfig empty", 705, 0, false, true, false, nullptr, ERROR_HANDLE_EOF},
        {"saveconfig missing", 705, -1, false, true, false, nullptr, ERROR_FILE_NOT_FOUND},
        {"AutoEnable of an empty config", 0, 6, false, false, true, nullptr, ERROR_HANDLE_EOF},
        {"AutoEnable of a missing config", -1, 6, false, false, true, nullptr, ERROR_HANDLE_EOF},
        /* the earlier groups were read whole: still nothing of them reaches the caller */
        {"short config after AutoEnable and saveconfig", 704, 6, true, true, true, nullptr, ERROR_HANDLE_EOF},
        {"extra block after the others", 705, 6, true, true, true, "adir", ERROR_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA(at("config").c_str());
        DeleteFileA(at("saveconfig").c_str());
        if (c.config_size >= 0)
            write_file(at("config"), std::vector<uint8_t>((size_t)c.config_size, 1));
        if (c.saveconfig_size >= 0)
            write_file(at("saveconfig"), std::vector<uint8_t>((size_t)c.saveconfig_size, 1));
        DeviceConfig cfg;
        memset(&cfg, 0x5A, sizeof cfg);
        uint8_t extra[8];
        memset(extra, 0x5A, sizeof extra);
        uint8_t a = 0x5A, so = 0x5A, sb = 0x5A;
        int32_t rate = 0x5A5A5A5A;
        errno = 0;
        SetLastError(0);
        int r = cfg_read_config(dir.c_str(), c.ask_config ? &cfg : NULL, c.ask_config ? (int)sizeof cfg : 0,
                                c.extra ? extra : NULL, c.extra ? (int)sizeof extra : 0, c.extra,
                                c.ask_auto ? &a : NULL, c.ask_save ? &so : NULL, &sb, &rate);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(GetLastError(), (DWORD)c.error) << "a driver must not see a stale or zero error";
        const unsigned char *bytes = (const unsigned char *)&cfg;
        size_t changed = 0;
        for (size_t i = 0; i < sizeof cfg; i++)
            changed += bytes[i] != 0x5A;
        EXPECT_EQ(changed, 0u) << "bytes of the caller's DeviceConfig changed";
        for (uint8_t b : extra)
            EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(a, 0x5A);
        EXPECT_EQ(so, 0x5A);
        EXPECT_EQ(sb, 0x5A);
        EXPECT_EQ(rate, 0x5A5A5A5A);
    }
    /* Asking for AutoEnable creates a missing "config", empty. */
    DeleteFileA(at("config").c_str());
    uint8_t a = 0;
    EXPECT_EQ(cfg_read_config(dir.c_str(), NULL, 0, NULL, 0, NULL, &a, NULL, NULL, NULL), -1);
    EXPECT_TRUE(file_is_there(at("config")));
    EXPECT_TRUE(read_file(at("config")).empty());
}

TEST_F(ConfigFiles, ExtraBlockStandsWhereTheLibrarySaysAndMissingBytesStayZero)
{
    library("xml"); /* with the offset entry; no config.xml, so binary */
    const std::vector<uint8_t> file = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    write_file(at("extra.bin"), file);
    struct Case { const char *offset; const char *name; int result; int first; int bytes; } cases[] = {
        {"0", "extra.bin", 0, 10, 10},   /* a file shorter than the block: the rest zero */
        {"4", "extra.bin", 0, 14, 6},
        {"10", "extra.bin", 0, 0, 0},    /* at the end: all zero */
        {"11", "extra.bin", -1, 0, 0},   /* beyond the file: the library and file disagree */
        {"-1", "extra.bin", -1, 0, 0},
        {"0", "missing.bin", 0, 0, 0},   /* a missing file is no failure */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.offset);
        ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", c.offset));
        uint8_t extra[16];
        memset(extra, 0xAA, sizeof extra);
        errno = 0;
        ASSERT_EQ(cfg_read_device_config_at(dir.c_str(), NULL, 0, extra, sizeof extra, c.name), c.result);
        if (c.result < 0) {
            EXPECT_EQ(errno, ERROR_INVALID_DATA);
            for (int i = 0; i < 16; i++)
                EXPECT_EQ(extra[i], 0xAA) << i << ": a refused block is left as it was";
            continue;
        }
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(extra[i], i < c.bytes ? c.first + i : 0) << i;
    }
    /* Without an extra name the block is not touched. */
    uint8_t extra[4] = {7, 7, 7, 7};
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), NULL, 0, extra, sizeof extra, ""), 0);
    EXPECT_EQ(extra[0], 7);
    /* An extra "file" that cannot be opened for another reason than its absence fails. */
    ASSERT_TRUE(CreateDirectoryA(at("adir").c_str(), NULL));
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), NULL, 0, extra, sizeof extra, "adir"), -1);
}

TEST_F(ConfigFiles, WithoutAnOffsetEntryTheBlockStartsTheFile)
{
    library("plain");
    write_file(at("extra.bin"), {1, 2, 3});
    ASSERT_TRUE(SetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", "2")); /* no entry reads it */
    uint8_t extra[4];
    ASSERT_EQ(cfg_read_device_config_at(dir.c_str(), NULL, 0, extra, sizeof extra, "extra.bin"), 0);
    const uint8_t expected[4] = {1, 2, 3, 0};
    EXPECT_EQ(memcmp(extra, expected, 4), 0);
}

/* ---- XML or binary ---- */

TEST_F(ConfigFiles, OneRuleChoosesXmlOrBinary)
{
    write_file(at("config"), std::vector<uint8_t>(705, 2));
    write_text_file(at("config.xml"), "<Config/>");
    const std::string root = scratch + "\\CURRENT_CONFIG";
    struct Case { const char *label; const char *stub; const char *read_xml; std::string path; int xml; } cases[] = {
        {"unset under the default product", "xml", nullptr, dir, 0},
        {"switched on, lower case", "xml", "on", dir, 1},
        {"switched on", "xml", "ON", dir, 1},
        {"switched off", "xml", "OFF", dir, 0},
        {"another word", "xml", "yes", dir, 0},
        {"no Ex_DoXml", "plain", "ON", dir, 0},
        {"the configuration root itself", "xml", "ON", root, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        library(c.stub);
        if (c.read_xml)
            reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", c.read_xml);
        else
            reg_delete_value(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", false);
        /* The root is named like a device directory, so its library is the same. */
        if (c.path == root)
            write_text_file(c.path + "\\config.xml", "<Config/>");
        EXPECT_EQ(cfg_use_xml(c.path.c_str(), "config.xml", -1), c.xml);
        /* The next case puts another library in place: ask once for another
         * directory, so that the kept answer for this one goes. */
        ext_supports_xml(scratch.c_str());
    }
    /* The file must be there. */
    library("xml");
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", "ON");
    EXPECT_EQ(cfg_use_xml(dir.c_str(), "ai.xml", -1), 0);
    EXPECT_EQ(cfg_use_xml(dir.c_str(), "config.xml", 0), 0);
    EXPECT_EQ(cfg_use_xml(dir.c_str(), "config.xml", 1), 1);

    /* The reader follows the rule: XML chosen, its configuration error is reported
     * with the directory and area. */
    uint8_t cfg[704];
    errno = 0;
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), cfg, sizeof cfg, NULL, 0, NULL), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_EQ(GetLastError(), (DWORD)XML_CONFIG_ERROR);
    EXPECT_STREQ(xml_ErrorText(), "cfgt_1Dev/Proc Config - <Config> tag not found");
    reg_set_string(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "ReadXML", "off");
    EXPECT_EQ(cfg_read_device_config_at(dir.c_str(), cfg, sizeof cfg, NULL, 0, NULL), 0);
    EXPECT_EQ(cfg[0], 2);
}

TEST(ConfigXmlDirectory, TheConfigurationRootNeverHoldsXml)
{
    struct Case { const char *path; int allowed; } cases[] = {
        {"C:\\x", 1},
        {"CURRENT_CONFIG", 1},                 /* 14 characters */
        {"\\CURRENT_CONFIG", 0},
        {"D:\\VANTOREL\\CURRENT_CONFIG", 0},
        {"d:\\vantorel\\current_config", 0},
        {"D:\\VANTOREL\\CURRENT_CONFIG\\cryva_1", 1},
        {"D:\\VANTOREL\\CURRENT_CONFIGS", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cfg_xml_allowed_dir(c.path), c.allowed) << c.path;
    EXPECT_EQ(cfg_xml_allowed_dir(nullptr), 0);
}

/* ---- the registry switches ---- */

struct SwitchCase {
    const char *label;
    const char *name;   /* ReadXML, WriteXML or ExcelCompatibleXSD */
    DWORD type;         /* 0: value unset */
    const char *text;   /* REG_SZ text, or the number as text for REG_DWORD */
    int vantorel;       /* expected under the default product name */
    int tarnix;         /* expected under the product name "Tarnix" */
};

const SwitchCase SWITCH_CASES[] = {
    {"ReadUnset", "ReadXML", 0, nullptr, 0, 1},
    {"ReadOn", "ReadXML", REG_SZ, "ON", 1, 1},
    {"ReadOnLower", "ReadXML", REG_SZ, "on", 1, 1},
    {"ReadOff", "ReadXML", REG_SZ, "Off", 0, 0},
    {"ReadOtherWord", "ReadXML", REG_SZ, "TRUE", 0, 1},
    {"ReadTooLong", "ReadXML", REG_SZ, "ON        X", 0, 1}, /* does not fit 10 bytes */
    {"ReadNumber", "ReadXML", REG_DWORD, "1", 0, 1},
    {"WriteUnset", "WriteXML", 0, nullptr, 0, 2},
    {"WriteBin", "WriteXML", REG_SZ, "BIN", 0, 0},
    {"WriteBoth", "WriteXML", REG_SZ, "both", 1, 1},
    {"WriteXmlLower", "WriteXML", REG_SZ, "xml", 2, 2},
    {"WriteBinary", "WriteXML", REG_SZ, "BINARY", 0, 0},
    {"ExcelUnset", "ExcelCompatibleXSD", 0, nullptr, 1, 1},
    {"ExcelZero", "ExcelCompatibleXSD", REG_DWORD, "0", 0, 0},
    {"ExcelSeven", "ExcelCompatibleXSD", REG_DWORD, "7", 7, 7},
    {"ExcelText", "ExcelCompatibleXSD", REG_SZ, "0", 1, 1},
};

void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.label; }

int read_switch(const char *name, const char *path)
{
    if (strcmp(name, "ReadXML") == 0)
        return cfg_read_xml_enabled(path);
    if (strcmp(name, "WriteXML") == 0)
        return cfg_write_xml_mode(path);
    return cfg_excel_compatible_xsd(path);
}

class Switches : public ::testing::TestWithParam<std::tuple<SwitchCase, bool>> {
protected:
    void SetUp() override { reg_remove_product_trees(); }
    void TearDown() override { reg_remove_product_trees(); }
};

TEST_P(Switches, ValuesAndDefaultsPerProduct)
{
    const SwitchCase &c = std::get<0>(GetParam());
    bool tarnix = std::get<1>(GetParam());
    const std::string key = tarnix ? std::string(MAKER_KEY) + "\\Tarnix" : PRODUCT_KEY;
    if (tarnix)
        reg_set_string(HKEY_LOCAL_MACHINE, MAKER_KEY, "ProductName", "Tarnix");
    if (c.type == REG_SZ)
        reg_set_string(HKEY_LOCAL_MACHINE, key, c.name, c.text);
    if (c.type == REG_DWORD) {
        DWORD v = (DWORD)atoi(c.text);
        reg_set_raw(HKEY_LOCAL_MACHINE, key, c.name, REG_DWORD, &v, sizeof v);
    }
    const int expected = tarnix ? c.tarnix : c.vantorel;
    EXPECT_EQ(read_switch(c.name, "D:\\VANTOREL\\CURRENT_CONFIG\\cryva_1"), expected);
    EXPECT_EQ(read_switch(c.name, "relative"), expected);

    /* The machine named in a "\\" path is asked: this one under its names, one that
     * cannot be reached gives the defaults. */
    char own[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = sizeof own;
    ASSERT_TRUE(GetComputerNameA(own, &n));
    EXPECT_EQ(read_switch(c.name, (std::string("\\\\") + own + "\\share\\cryva_1").c_str()), expected);
    EXPECT_EQ(read_switch(c.name, "\\\\localhost\\share\\cryva_1"), expected);
    EXPECT_EQ(read_switch(c.name, "\\\\server"), expected); /* no machine part: local */
    const int fallback = read_switch(c.name, "\\\\cryva-no-such-host\\share\\cryva_1");
    reg_delete_value(HKEY_LOCAL_MACHINE, key, c.name, false);
    EXPECT_EQ(fallback, read_switch(c.name, "relative")) << "an unreachable machine gives the default";
    EXPECT_EQ(read_switch(c.name, ("\\\\" + std::string(300, 'm') + "\\share\\x").c_str()),
              read_switch(c.name, "relative"));
}

INSTANTIATE_TEST_SUITE_P(Config, Switches, ::testing::Combine(::testing::ValuesIn(SWITCH_CASES), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<SwitchCase, bool>> &i) {
                             return std::string(std::get<0>(i.param).label) +
                                    (std::get<1>(i.param) ? "Tarnix" : "Vantorel");
                         });

} // namespace
