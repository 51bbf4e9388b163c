/* The process-global XML error record: its joined text, the bounds of its parts, and
 * a code that can be cleared while the message stays readable. */
#include <gtest/gtest.h>

#include <string>

#include "VNT_XML.h"

namespace {

TEST(XmlError, TextJoinsSourceAreaAndMessage)
{
    xml_SetErrorSource("cryva_1");
    xml_SetErrorArea("Dev/Proc Config");
    xml_SetError(-1, "<Config> tag not found");
    EXPECT_STREQ(xml_ErrorText(), "cryva_1Dev/Proc Config - <Config> tag not found");
    EXPECT_EQ(xml_GetError(), -1);

    /* A null text sets the code only; clearing keeps the message for the report. */
    xml_SetError(-5, NULL);
    EXPECT_EQ(xml_GetError(), -5);
    EXPECT_EQ(xml_ClearError(), 0);
    EXPECT_EQ(xml_GetError(), 0);
    EXPECT_STREQ(xml_ErrorText(), "cryva_1Dev/Proc Config - <Config> tag not found");

    xml_SetErrorSource(NULL);
    xml_SetErrorArea("");
    EXPECT_STREQ(xml_ErrorText(), " - <Config> tag not found");
}

TEST(XmlError, EachPartIsCutAt255Characters)
{
    const std::string s(300, 's'), a(300, 'a'), m(300, 'm');
    xml_SetErrorSource(s.c_str());
    xml_SetErrorArea(a.c_str());
    xml_SetError(-1, m.c_str());
    EXPECT_EQ(std::string(xml_ErrorText()), s.substr(0, 255) + a.substr(0, 255) + " - " + m.substr(0, 255));
    /* A message with format characters is text, never a format. */
    xml_SetError(-1, "%s%n%d");
    EXPECT_EQ(std::string(xml_ErrorText()), s.substr(0, 255) + a.substr(0, 255) + " - %s%n%d");
}

} // namespace
