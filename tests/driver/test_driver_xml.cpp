/* A device type whose extension library keeps its configuration in XML, through
 * the real cryva_sc.exe: the driver reads "config.xml" and the channels' XML file
 * at start-up, and a file that fails its checks stops it with the configuration
 * error 1465, the error text (directory, area, " - ", message) standing as its
 * message. The XML test extension library stands beside the driver as the device
 * type's "cryva_ex.dll"; ReadXML is switched on in the product's key, which the
 * case removes again. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_rig.h"
#include "test_support.h"

using rig::DriverRig;

namespace {

std::vector<uint8_t> bytes(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

const char CONFIG_XML[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<Configs xmlns=\"http://www.velmorquist.com/cryva\"><Config><ScanRate>1</ScanRate>"
                          "<Model>340</Model><SaveOutputs>Off</SaveOutputs><SaveByTag>Off</SaveByTag>"
                          "<SaveRate>60000</SaveRate></Config></Configs>\n";
/* Channel 1 enabled but without Units, which an enabled analogue channel needs. */
const char AI_XML_WITHOUT_UNITS[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Channels xmlns=\"http://www.velmorquist.com/cryva_ai\">"
    "<Channel id=\"1\"><Enable>On</Enable><Tag>TT-1</Tag><Description>Stage</Description><Type>AI</Type>"
    "<ErrorAlarmEnable>Off</ErrorAlarmEnable><EventEnable>Off</EventEnable><MaximumUnits>300</MaximumUnits>"
    "<MinimumUnits>0</MinimumUnits><ReferenceEnable>Off</ReferenceEnable><SigChangeEnable>Off</SigChangeEnable>"
    "<ScalingEnable>Off</ScalingEnable><LowAlarmEnable>Off</LowAlarmEnable><HighAlarmEnable>Off</HighAlarmEnable>"
    "</Channel></Channels>\n";

struct XmlFailure {
    const char *name;
    const char *config_xml;
    const char *ai_xml; /* null: none */
    const char *message;
};

void PrintTo(const XmlFailure &c, std::ostream *os) { *os << c.name; }

class DriverXmlConfig : public ::testing::TestWithParam<XmlFailure> {
protected:
    void SetUp() override
    {
        reg_remove_product_trees();
        reg_set_string(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velmorquist\\Vantorel", "ReadXML", "ON");
    }
    void TearDown() override { reg_remove_product_trees(); }
};

TEST_P(DriverXmlConfig, ABrokenFileStopsTheDriverWithItsText)
{
    const XmlFailure &c = GetParam();
    DriverRig r("127.0.0.1", {{0}});
    ASSERT_TRUE(CopyFileA(test_bin_path("ext_xml.dll").c_str(), (r.root + "\\cryva_ex.dll").c_str(), FALSE))
        << GetLastError();
    r.plant.write_file(r.device_dir + "\\config.xml", bytes(c.config_xml));
    if (c.ai_xml)
        r.plant.write_file(r.device_dir + "\\ai.xml", bytes(c.ai_xml));
    r.write_default_channels();
    r.start();
    EXPECT_EQ(1465u, r.wait_exit());
    EXPECT_EQ(c.message, r.error_message());
    EXPECT_EQ(0, r.record_u8(rig::DEV_RUNNING));
}

const XmlFailure xml_failures[] = {
    {"NoConfigElement", "<Configs xmlns=\"http://www.velmorquist.com/cryva\"><Other/></Configs>", nullptr,
     "cryva_1Dev/Proc Config - <Config> tag not found"},
    {"ChannelWithoutUnits", CONFIG_XML, AI_XML_WITHOUT_UNITS, "cryva_1ai Channel #1 - <Units> Required"},
};

INSTANTIATE_TEST_SUITE_P(Driver, DriverXmlConfig, ::testing::ValuesIn(xml_failures),
                         [](const ::testing::TestParamInfo<XmlFailure> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
