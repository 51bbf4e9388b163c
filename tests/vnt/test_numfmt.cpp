/* Number formatting in the user's number style: grouping that only uses fill
 * blanks, alignment and zero padding, the exponent fallback, the leading-zero rule,
 * the locale's fractional digits, and refused widths. Each case sets the user's
 * settings once, first (a process reads them at its first use: every case runs as
 * its own process), and puts the old ones back after. */
#include <gtest/gtest.h>

#include <windows.h>

#include <errno.h>
#include <math.h>
#include <string>

#include "VNT_NUMFMT.h"

namespace {

struct Setting {
    LCTYPE item;
    std::string saved;
};

class NumberFormat : public ::testing::Test {
protected:
    Setting settings_[5] = {{LOCALE_SDECIMAL, ""},
                            {LOCALE_STHOUSAND, ""},
                            {LOCALE_ILZERO, ""},
                            {LOCALE_IDIGITS, ""},
                            {LOCALE_SGROUPING, ""}};

    void SetUp() override
    {
        for (Setting &s : settings_) {
            char text[32] = "";
            GetLocaleInfoA(LOCALE_USER_DEFAULT, s.item, text, sizeof text);
            s.saved = text;
        }
    }
    void TearDown() override
    {
        for (const Setting &s : settings_)
            SetLocaleInfoA(LOCALE_USER_DEFAULT, s.item, s.saved.c_str());
    }
    /* The user's style: decimal and thousands separators, leading zero, digits. */
    void use_style(const char *decimal, const char *thousands, const char *leading_zero, const char *digits,
                   const char *grouping = "3;0")
    {
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal));
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousands));
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ILZERO, leading_zero));
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDIGITS, digits));
        ASSERT_TRUE(SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SGROUPING, grouping));
        ASSERT_EQ(locale_char(LOCALE_SDECIMAL), decimal[0]);
    }
};

struct Case {
    char align, pad, separator;
    int width, precision;
    float value;
    const char *expected;
};

std::string formatted(const Case &c)
{
    const char *text = number_format_sep(c.align, c.pad, c.separator, c.width, c.precision, &c.value);
    return text ? text : "(null)";
}

TEST_F(NumberFormat, PointLocaleGroupsAlignsPadsAndFallsBackToExponents)
{
    use_style(".", ",", "1", "2");
    const Case cases[] = {
        {'-', ' ', ',', 14, 1, 1234567.5f, "1,234,567.5   "},
        {' ', ' ', ',', 14, 1, 1234567.5f, "   1,234,567.5"},
        {' ', ' ', ',', 9, 1, 1234567.5f, "1234567.5"},    /* no fill blanks: no separators */
        {' ', ' ', ',', 10, 1, 1234567.5f, "1234,567.5"},  /* one blank: the separator next to the point */
        {'-', ' ', ',', 10, 1, 1234567.5f, "1234,567.5"},
        {'-', ' ', ',', 13, 0, 1234567.0f, "1,234,567    "},
        {' ', ' ', ',', 8, 0, 1000.0f, "   1,000"},
        {' ', ' ', ',', 8, 1, 999.5f, "   999.5"},       /* not above 999 */
        {' ', ' ', ',', 14, 1, -1234567.5f, "    -1234567.5"},
        {' ', ' ', '\0', 14, 1, 1234567.5f, "     1234567.5"},
        {' ', '0', ',', 14, 1, 1234567.5f, "000001234567.5"}, /* zero padding: returned as printed */
        {' ', ' ', ',', 7, 2, 1234567.5f, "1.2E+06"},       /* fewer decimals until it fits */
        {' ', ' ', ',', 3, 2, 1234567.5f, "1E+06"},         /* none fits: precision 0 */
        {' ', ' ', ',', 6, 2, 0.5f, "  0.50"},              /* this locale shows leading zeros */
        {' ', ' ', ',', 5, 1, NAN, "  nan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatted(c), c.expected) << c.value << " width " << c.width << " align " << c.align;
}

TEST_F(NumberFormat, CommaLocaleUsesItsOwnSeparators)
{
    use_style(",", ".", "0", "2");
    const float v = 1234567.5f, small = 0.25f, big = 15e9f;
    EXPECT_STREQ(number_format(' ', ' ', 14, 1, &v), "   1.234.567,5");
    EXPECT_STREQ(number_format('-', ' ', 12, 1, &v), "1.234.567,5 ");
    EXPECT_STREQ(number_format(' ', '0', 12, 1, &v), "0001234567,5");
    EXPECT_STREQ(number_format(' ', ' ', 6, 2, &small), "   ,25"); /* no leading zero either */
    EXPECT_STREQ(number_format(' ', ' ', 7, 3, &big), "1,5E+10");
}

TEST_F(NumberFormat, LeadingZeroLeftOutKeepsTheFieldWidth)
{
    use_style(".", ",", "0", "2");
    const float half = 0.5f, minus = -0.5f, one = 1.5f;
    EXPECT_STREQ(number_format(' ', ' ', 6, 2, &half), "   .50");
    EXPECT_STREQ(number_format('-', ' ', 6, 2, &half), ".50   ");
    EXPECT_STREQ(number_format(' ', ' ', 6, 2, &minus), " -0.50");
    EXPECT_STREQ(number_format(' ', ' ', 6, 2, &one), "  1.50");
    EXPECT_STREQ(number_format(' ', '0', 6, 2, &half), "000.50");
}

TEST_F(NumberFormat, LocaleDigitsShrinkForANarrowFieldForThatCallOnly)
{
    use_style(".", ",", "1", "2");
    const float v = 1.5f, big = 1234.25f;
    EXPECT_STREQ(number_format_locale(' ', ' ', 4, &v), " 1.5");
    EXPECT_STREQ(number_format_locale(' ', ' ', 10, &v), "      1.50");
    EXPECT_STREQ(number_format_locale(' ', ' ', 2, &v), " 2");
    EXPECT_STREQ(number_format_locale(' ', ' ', 10, &big), "  1,234.25");
    EXPECT_EQ(locale_number(LOCALE_IDIGITS), 2);
    EXPECT_EQ(locale_char(LOCALE_STHOUSAND), ',');
}

TEST_F(NumberFormat, WidthsOfTheBufferOrMoreAreRefused)
{
    use_style(".", ",", "1", "2");
    const float v = 1.0f;
    errno = 0;
    EXPECT_EQ(number_format(' ', ' ', 1000, 2, &v), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(number_format(' ', ' ', -5, 2, &v), nullptr);
    EXPECT_EQ(number_format(' ', ' ', 5, -1, &v), nullptr);
    EXPECT_EQ(number_format(' ', ' ', 5, 2, nullptr), nullptr);

    const char *widest = number_format('-', ' ', 999, 2, &v);
    ASSERT_NE(widest, nullptr);
    EXPECT_EQ(std::string(widest), "1.00" + std::string(995, ' '));
    /* A precision far beyond the field only ever yields a text that fits. */
    const float big = 3e38f;
    EXPECT_STREQ(number_format(' ', ' ', 8, 5000, &big), "3.00E+38");
}

} // namespace
