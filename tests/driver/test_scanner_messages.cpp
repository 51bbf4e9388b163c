/* The driver's failure messages: which text a failure posts, decided by the
 * failure's own error code. The configuration error text stands in for the
 * message only when that code is 1465; a 1465 left behind in the thread's last
 * error by some earlier call must not replace a link or instrument failure's
 * message. The plant's error section shows what was posted. */
#include <gtest/gtest.h>

#include <windows.h>
#include <string.h>

#include <string>

#include "VNT_REPORT.h"
#include "VNT_XML.h"
#include "plant_client.h"
#include "scanner.h"

namespace {

struct Posting {
    const char *name;
    const char *format;
    int code;
    int whole;
    DWORD last_error; /* what the thread's last error holds meanwhile */
    const char *expected;
};

void PrintTo(const Posting &c, std::ostream *os) { *os << c.name; }

class FailureMessage : public ::testing::TestWithParam<Posting> {};

TEST_P(FailureMessage, IsChosenByTheFailuresOwnCode)
{
    const Posting &c = GetParam();
    plant::PlantProcess p;
    constexpr int entries = 4;
    p.create_errors(entries, false);
    report_register(2, "CRYVA 9");
    xml_SetErrorSource("cryva_9");
    xml_SetErrorArea("Dev/Proc Config");
    xml_SetError(-1, "<Config> tag not found");

    SetLastError(c.last_error);
    errno = 77;
    scanner_post_failure(c.format, c.code, c.whole);
    EXPECT_EQ(77, errno) << "posting keeps the caller's errno";
    std::vector<uint8_t> m = p.read("qd_errors", 132 + 57 * entries + 131, 80);
    EXPECT_EQ(c.expected, std::string((const char *)m.data(), strnlen((const char *)m.data(), m.size())));
}

const Posting postings[] = {
    {"ConfigurationText", "CAN'T INITIALISE DEVICE -%04d", 1465, 0, 0,
     "cryva_9Dev/Proc Config - <Config> tag not found"},
    {"StaleLastErrorIgnored", "CAN'T INITIALISE DEVICE -%04d", 1460, 0, 1465, "CAN'T INITIALISE DEVICE -1460"},
    {"CodeMaskedTo12Bits", "CAN'T SCAN DEVICE -%04d", 10060, 0, 0, "CAN'T SCAN DEVICE -1868"},
    {"WholeCodeAtStartUp", "CAN'T READ CONFIGURATION -%04d", 0x1002, 1, 0, "CAN'T READ CONFIGURATION -4098"},
};

INSTANTIATE_TEST_SUITE_P(Scanner, FailureMessage, ::testing::ValuesIn(postings),
                         [](const ::testing::TestParamInfo<Posting> &info) { return std::string(info.param.name); });

} // namespace
