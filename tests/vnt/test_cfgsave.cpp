/* The configuration saver: which files a save writes for each WriteXML setting,
 * extension library and directory, the touch of the root's "config" (its time, not
 * its bytes), a save of one setting that writes its byte and nothing else, the XML
 * form merged and read back through the readers, failures that must not pass for
 * success (COM that cannot start, an existing "config.xml" that does not parse),
 * and the change entries that a save logs with the product's own extension types.
 *
 * Extension libraries: ext_stub_plain (no entries), ext_xml (Ex_DoXml and typed
 * descriptions; its XML view keeps the scan rate in seconds and the gain in percent)
 * and cryva_ex, the product's own. */
#include "save_fixture.h"
#include "save_records.h"

#include <errno.h>
#include <string.h>

#include "VNT_CFGSAVE.h"
#include "VNT_CONFIG.h"
#include "VNT_XML.h"
#include "device_config.h"

using save_fixture::aged;
using save_fixture::age_file;
using save_fixture::events;

namespace {

std::vector<uint8_t> bytes_of(const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    return std::vector<uint8_t>(p, p + n);
}

class DeviceSave : public save_fixture::SaveTree {
protected:
    int save(const std::string &where, const void *cfg, int size, const uint8_t *auto_enable,
             const uint8_t *save_outputs = NULL, const uint8_t *save_by_tag = NULL, const int32_t *save_rate = NULL,
             const void *extra = NULL, int extra_size = 0, const char *extra_name = NULL)
    {
        return cfg_save_device_settings("tester", where.c_str(), cfg, size, extra, extra_size, extra_name, auto_enable,
                                        save_outputs, save_by_tag, save_rate);
    }
    std::string schema() const { return root + "\\SCHEMA\\cfgt.xsd"; }
};

/* ---- which files a save writes ---- */

TEST_F(DeviceSave, WriteXmlLibraryAndDirectoryChooseTheFiles)
{
    struct Case {
        const char *label;
        const char *dll;
        const char *write_xml;
        bool at_root; /* the configuration root itself is saved */
        bool binary, xml;
    } cases[] = {
        {"no Ex_DoXml, XML asked", "ext_stub_plain.dll", "XML", false, true, false},
        {"Ex_DoXml, BIN", "ext_xml.dll", "BIN", false, true, false},
        {"Ex_DoXml, BOTH", "ext_xml.dll", "BOTH", false, true, true},
        {"Ex_DoXml, XML", "ext_xml.dll", "XML", false, false, true},
        {"Ex_DoXml, XML, the root itself", "ext_xml.dll", "XML", true, true, false},
        {"no Ex_DoXml, the root itself", "ext_stub_plain.dll", "BIN", true, true, false},
    };
    /* What the touch of the root itself must not reach: the file above the root. */
    const std::string above = scratch + "\\config";
    write_file(above, {7});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string where = c.at_root ? root : dir;
        for (const char *f : {"config", "saveconfig", "config.xml"})
            DeleteFileA((where + "\\" + f).c_str());
        write_file(root + "\\config", root_config);
        DeleteFileA(schema().c_str());
        library(c.dll);
        switch_value("WriteXML", c.write_xml);
        age_file(root + "\\config");
        age_file(above);

        ExtXmlConfig cfg = test_config(5000, 340, "Cryostat A", 1);
        uint8_t on = 1, off = 0;
        int32_t rate = 60000;
        ASSERT_EQ(save(where, &cfg, sizeof cfg, &on, &off, &on, &rate), 0) << errno;

        EXPECT_EQ(file_is_there(where + "\\config"), c.binary);
        EXPECT_EQ(file_is_there(where + "\\saveconfig"), c.binary);
        EXPECT_EQ(file_is_there(where + "\\config.xml"), c.xml);
        EXPECT_EQ(file_is_there(schema()), c.xml);
        if (c.binary) {
            std::vector<uint8_t> want = {1};
            std::vector<uint8_t> body = bytes_of(&cfg, sizeof cfg);
            want.insert(want.end(), body.begin(), body.end());
            EXPECT_EQ(read_file(where + "\\config"), want);
            EXPECT_EQ(read_file(where + "\\saveconfig"), (std::vector<uint8_t>{0, 1, 0x60, 0xEA, 0, 0}));
        }
        /* The root's "config" is touched: a new time, the same bytes. */
        EXPECT_FALSE(aged(root + "\\config"));
        if (!c.at_root) {
            EXPECT_EQ(read_file(root + "\\config"), root_config);
        }
        EXPECT_TRUE(aged(above));
        EXPECT_EQ(read_file(above), std::vector<uint8_t>{7});
    }
}

TEST_F(DeviceSave, TouchFollowsTheSavedDirectoryNotTheCurrentOne)
{
    /* A tool that stands in another device directory of another tree saves this one. */
    const std::string other_root = scratch + "\\OTHER", other = other_root + "\\cfgt_2";
    make_dirs({other_root, other});
    write_file(other_root + "\\config", {5});
    age_file(other_root + "\\config");
    age_file(root + "\\config");
    ASSERT_TRUE(SetCurrentDirectoryA(other.c_str()));
    library("ext_stub_plain.dll");
    uint8_t on = 1;
    ASSERT_EQ(save(dir, NULL, 0, &on), 0);
    EXPECT_FALSE(aged(root + "\\config"));
    EXPECT_EQ(read_file(root + "\\config"), root_config);
    EXPECT_TRUE(aged(other_root + "\\config"));

    /* The current-directory form touches the root above the current directory. */
    ASSERT_EQ(cfg_touch_root_config(), 0);
    EXPECT_FALSE(aged(other_root + "\\config"));
    EXPECT_EQ(read_file(other_root + "\\config"), std::vector<uint8_t>{5});
    /* No root "config" to touch: a failure of its own, which a save does not report. */
    DeleteFileA((other_root + "\\config").c_str());
    EXPECT_EQ(cfg_touch_root_config(), -1);
    EXPECT_EQ(errno, ERROR_FILE_NOT_FOUND);
}

/* ---- one setting, its bytes only ---- */

TEST_F(DeviceSave, OnlyAutoEnableWritesByteZeroAndNothingElse)
{
    std::vector<uint8_t> config(705), saveconfig = {1, 1, 0x10, 0x27, 0, 0};
    for (size_t i = 0; i < config.size(); i++)
        config[i] = (uint8_t)(i * 7 + 3);
    config[0] = 0;
    write_file(at("config"), config);
    write_file(at("saveconfig"), saveconfig);
    library("ext_stub_plain.dll");
    uint8_t on = 1;
    ASSERT_EQ(save(dir, NULL, 0, &on), 0);
    config[0] = 1;
    EXPECT_EQ(read_file(at("config")), config);
    EXPECT_EQ(read_file(at("saveconfig")), saveconfig);

    /* The XML form gets the AutoEnable element and nothing else. */
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    ASSERT_EQ(save(dir, NULL, 0, &on), 0) << xml_ErrorText();
    std::string xml = test_file_text(at("config.xml"));
    EXPECT_NE(xml.find("<AutoEnable>On</AutoEnable>"), std::string::npos) << xml;
    for (const char *absent : {"SaveOutputs", "SaveByTag", "SaveRate", "ScanRate", "Gain"})
        EXPECT_EQ(xml.find(absent), std::string::npos) << absent << "\n" << xml;
    EXPECT_FALSE(file_is_there(schema())) << "no DeviceConfig, no schema";
    EXPECT_EQ(read_file(at("config")), config);
}

TEST_F(DeviceSave, TheCurrentDirectoryFormSavesWhereTheToolStands)
{
    library("ext_stub_plain.dll");
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    age_file(root + "\\config");
    const uint8_t record[4] = {9, 8, 7, 6};
    ASSERT_EQ(cfg_save_device_config(record, sizeof record), 0);
    EXPECT_EQ(read_file(at("config")), (std::vector<uint8_t>{0, 9, 8, 7, 6})) << "AutoEnable is not written";
    EXPECT_FALSE(file_is_there(at("saveconfig")));
    EXPECT_FALSE(aged(root + "\\config"));
}

TEST_F(DeviceSave, ExtraBlockGoesToTheLibrarysOffset)
{
    library("ext_stub_xml.dll"); /* Ex_DoXml with the extra block's offset */
    SetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", "6");
    write_file(at("extra.dat"), std::vector<uint8_t>(12, 0xAA));
    const uint8_t block[4] = {1, 2, 3, 4};
    ASSERT_EQ(cfg_save_device_config_at(NULL, dir.c_str(), NULL, 0, block, sizeof block, "extra.dat"), 0);
    EXPECT_EQ(read_file(at("extra.dat")),
              (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 1, 2, 3, 4, 0xAA, 0xAA}));
    EXPECT_FALSE(file_is_there(at("config"))) << "nothing else was given";
    SetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", NULL);
}

TEST_F(DeviceSave, AFileThatCannotBeWrittenFailsWithItsError)
{
    library("ext_stub_plain.dll");
    /* A directory where "saveconfig" should be: the earlier "config" stays written. */
    make_dirs({at("saveconfig")});
    uint8_t on = 1, off = 0;
    int32_t rate = 5;
    errno = 0;
    EXPECT_EQ(save(dir, NULL, 0, &on, &off, &off, &rate), -1);
    EXPECT_EQ(errno, ERROR_ACCESS_DENIED);
    EXPECT_EQ(read_file(at("config")), std::vector<uint8_t>{1});
}

/* ---- the XML form ---- */

TEST_F(DeviceSave, ConfigXmlReadsBackThroughTheReader)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    switch_value("ReadXML", "ON");
    ExtXmlConfig cfg = test_config(7000, 370, "Dilution fridge", 2);
    ExtXmlConfigExtra extra = {0.25f, 42};
    uint8_t on = 1, off = 0;
    int32_t rate = 30000;
    ASSERT_EQ(save(dir, &cfg, sizeof cfg, &on, &on, &off, &rate, &extra, sizeof extra, "extra.dat"), 0)
        << xml_ErrorText();
    EXPECT_FALSE(file_is_there(at("extra.dat"))) << "XML only";

    ExtXmlConfig back;
    ExtXmlConfigExtra back_extra;
    memset(&back, 0x5A, sizeof back);
    memset(&back_extra, 0x5A, sizeof back_extra);
    uint8_t auto_enable = 9, save_outputs = 9, save_by_tag = 9;
    int32_t save_rate = 0;
    ASSERT_EQ(cfg_read_config(dir.c_str(), &back, sizeof back, &back_extra, sizeof back_extra, "extra.dat",
                              &auto_enable, &save_outputs, &save_by_tag, &save_rate),
              0)
        << xml_ErrorText();
    EXPECT_EQ(memcmp(&back, &cfg, sizeof cfg), 0);
    EXPECT_EQ(back_extra.Gain, extra.Gain);
    EXPECT_EQ(back_extra.Count, extra.Count);
    EXPECT_EQ(auto_enable, 1);
    EXPECT_EQ(save_outputs, 1);
    EXPECT_EQ(save_by_tag, 0);
    EXPECT_EQ(save_rate, 30000);
    /* The library's XML view is what the file holds. */
    std::string xml = test_file_text(at("config.xml"));
    EXPECT_NE(xml.find("<ScanRate>7</ScanRate>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<Gain>25</Gain>"), std::string::npos) << xml;
}

TEST_F(DeviceSave, ConfigXmlIsMergedIntoAnExistingFile)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    uint8_t on = 1, off = 0;
    int32_t rate = 1000;
    ASSERT_EQ(save(dir, NULL, 0, &on, &off, &off, &rate), 0) << xml_ErrorText();
    ExtXmlConfig cfg = test_config(2000, 218, "Probe", 1);
    ASSERT_EQ(save(dir, &cfg, sizeof cfg, NULL), 0) << xml_ErrorText();
    cfg.Model = 350;
    ASSERT_EQ(save(dir, &cfg, sizeof cfg, &off), 0) << xml_ErrorText();

    std::string xml = test_file_text(at("config.xml"));
    for (const char *kept : {"<AutoEnable>Off</AutoEnable>", "<SaveRate>1000</SaveRate>", "<Model>350</Model>",
                             "<Label>Probe</Label>"})
        EXPECT_NE(xml.find(kept), std::string::npos) << kept << "\n" << xml;
    EXPECT_EQ(xml.find("<Model>218</Model>"), std::string::npos) << "replaced, not added\n" << xml;
    size_t first = xml.find("<Config>");
    EXPECT_EQ(xml.find("<Config>", first + 1), std::string::npos) << xml;
    /* The declaration, the comment and the root's namespaces of a new file. */
    EXPECT_NE(xml.find("Created Automatically by Quilvane Suite."), std::string::npos);
    EXPECT_NE(xml.find("xmlns=\"http://www.velmorquist.com/cfgt\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("xsi:schemaLocation=\"http://www.velmorquist.com/cfgt ../SCHEMA/cfgt.xsd\""),
              std::string::npos)
        << xml;
}

TEST_F(DeviceSave, AConfigXmlThatDoesNotParseFailsTheSaveAndStays)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "BOTH");
    const std::string broken = "<Configs><Config><AutoEnable>On</Config>";
    write_text_file(at("config.xml"), broken);
    ExtXmlConfig cfg = test_config(1000, 340, "x", 1);
    uint8_t on = 1;
    errno = 0;
    EXPECT_EQ(save(dir, &cfg, sizeof cfg, &on), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_EQ(GetLastError(), (DWORD)XML_CONFIG_ERROR);
    EXPECT_EQ(test_file_text(at("config.xml")), broken);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], xml_ErrorText());
    EXPECT_EQ(std::string(xml_ErrorText()).rfind("cfgt_1Dev/Proc Config - ", 0), 0u) << xml_ErrorText();
}

TEST_F(DeviceSave, ComThatCannotStartIsAFailure)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    cfg_seam_com_result(E_OUTOFMEMORY);
    uint8_t on = 1;
    ExtXmlConfig cfg = test_config(1000, 340, "x", 1);
    errno = 0;
    EXPECT_EQ(save(dir, &cfg, sizeof cfg, &on), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_EQ(cfg_write_config_xml(NULL, dir.c_str(), &cfg, sizeof cfg, NULL, 0, NULL, &on, NULL, NULL, NULL), -1);
    EXPECT_EQ(GetLastError(), (DWORD)XML_CONFIG_ERROR);
    EXPECT_FALSE(file_is_there(at("config.xml")));
    EXPECT_FALSE(file_is_there(schema()));
    EXPECT_NE(std::string(xml_ErrorText()).find("0x8007000e"), std::string::npos) << xml_ErrorText();
}

TEST_F(DeviceSave, ComStartedByTheCallerIsLeftAsItIs)
{
    /* A configuration tool's user-interface thread runs single-threaded COM. */
    ASSERT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_OK);
    library("ext_xml.dll");
    switch_value("WriteXML", "XML");
    ExtXmlConfig cfg = test_config(1000, 340, "x", 1);
    ASSERT_EQ(save(dir, &cfg, sizeof cfg, NULL), 0) << xml_ErrorText();
    EXPECT_TRUE(file_is_there(at("config.xml")));
    /* Still the caller's apartment: a second start only counts up. */
    EXPECT_EQ(CoInitializeEx(NULL, COINIT_APARTMENTTHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

/* ---- change entries ---- */

class DeviceHistory : public DeviceSave {
protected:
    DeviceConfig product_config(uint16_t model, uint32_t baud, uint8_t excitation)
    {
        DeviceConfig c;
        memset(&c, 0, sizeof c);
        c.scan_rate = 1000;
        c.connection.model = model;
        c.connection.communication = COMM_RS232;
        memcpy(c.connection.com_port, "COM3", 4);
        c.connection.baud_rate = baud;
        c.connection.excitation_frequency = excitation;
        return c;
    }
};

TEST_F(DeviceHistory, ProductTypesLogModelBaudRateAndExcitationWithTheirTexts)
{
    library("cryva_ex.dll");
    history_on();
    DeviceConfig before = product_config(340, 9600, 1);
    uint8_t off = 0, on = 1;
    int32_t rate = 1000;
    ASSERT_EQ(save(dir, &before, sizeof before, &off, &off, &off, &rate), 0);
    EXPECT_TRUE(history_changes().empty()) << "a first save has nothing to compare with";

    DeviceConfig after = product_config(350, 19200, 3);
    int32_t faster = 500;
    ASSERT_EQ(save(dir, &after, sizeof after, &on, &off, &on, &faster), 0);
    EXPECT_EQ(history_changes(), (std::vector<std::string>{
                                     "cfgt_1.AutoEnable OFF -> ON",
                                     "cfgt_1.SaveByTag OFF -> ON",
                                     "cfgt_1.SaveRate 1000 -> 500",
                                     "cfgt_1.Model 340 -> 350",
                                     "cfgt_1.Baud Rate 9600 -> 19200",
                                     "cfgt_1.Excitation Frequency 9.8Hz -> 16.2Hz",
                                 }));

    /* The same values again, or a text that differs in case only: no entry. */
    ASSERT_EQ(save(dir, &after, sizeof after, &on, &off, &on, &faster), 0);
    DeviceConfig port_case = after;
    memcpy(port_case.connection.com_port, "com3", 4);
    ASSERT_EQ(save(dir, &port_case, sizeof port_case, NULL), 0);
    EXPECT_EQ(history_changes().size(), 6u);
}

TEST_F(DeviceHistory, TheLibrarysViewsAreCompared)
{
    /* ext_xml's view holds the scan rate in seconds and the gain in percent. */
    library("ext_xml.dll");
    switch_value("WriteXML", "BIN");
    history_on();
    ExtXmlConfig cfg = test_config(5000, 340, "Probe", 1);
    ExtXmlConfigExtra extra = {0.25f, 3};
    ASSERT_EQ(cfg_save_device_config_at("tester", dir.c_str(), &cfg, sizeof cfg, &extra, sizeof extra, "extra.dat"), 0);
    cfg.ScanRate = 7000;
    cfg.Mode = 2;
    extra.Gain = 0.5f;
    ASSERT_EQ(cfg_save_device_config_at("tester", dir.c_str(), &cfg, sizeof cfg, &extra, sizeof extra, "extra.dat"), 0);
    EXPECT_EQ(history_changes(), (std::vector<std::string>{"cfgt_1.ScanRate 5 -> 7", "cfgt_1.Mode Fast -> Slow",
                                                           "cfgt_1.Gain 25 -> 50"}));
    /* The caller's records are left as they were given. */
    EXPECT_EQ(cfg.ScanRate, 7000u);
    EXPECT_EQ(extra.Gain, 0.5f);
    ExtXmlConfigExtra stored;
    std::vector<uint8_t> file = read_file(at("extra.dat"));
    ASSERT_EQ(file.size(), sizeof stored);
    memcpy(&stored, file.data(), sizeof stored);
    EXPECT_EQ(stored.Gain, 0.5f);
    /* The user given stands in the third column. */
    EXPECT_NE(test_file_text(history_path()).find("\ttester\tcfgt_1.ScanRate"), std::string::npos);
}

TEST_F(DeviceHistory, UnreadableOldConfigurationLogsNothing)
{
    library("cryva_ex.dll");
    history_on();
    write_file(at("config"), {0, 1, 2}); /* too short to hold a DeviceConfig */
    DeviceConfig cfg = product_config(218, 300, 2);
    ASSERT_EQ(save(dir, &cfg, sizeof cfg, NULL), 0);
    EXPECT_TRUE(history_changes().empty());
    EXPECT_EQ(read_file(at("config")).size(), 705u);
}

TEST_F(DeviceHistory, AnOldXmlConfigurationThatDoesNotParseStopsTheSave)
{
    library("ext_xml.dll");
    switch_value("WriteXML", "BIN");
    switch_value("ReadXML", "ON");
    history_on();
    write_text_file(at("config.xml"), "<Configs><Config>");
    ExtXmlConfig cfg = test_config(1000, 340, "x", 1);
    uint8_t on = 1;
    EXPECT_EQ(save(dir, &cfg, sizeof cfg, &on), -1);
    EXPECT_EQ(errno, XML_CONFIG_ERROR);
    EXPECT_FALSE(file_is_there(at("config"))) << "nothing is written";
}

} // namespace
