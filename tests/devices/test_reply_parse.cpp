/* The reply readers decide what a reply is worth: a value of the wrong form, a
 * garbled number or text that would change a command must never pass. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string>

#include "reply_parse.h"

TEST(ReplyParse, IntegerAndDecimalFormsAreToldApart)
{
    struct Case {
        const char *reply;
        bool int_ok;
        int int_value;
        bool float_ok;
        float float_value;
    } cases[] = {
        {"000\r\n", true, 0, false, 0},          /* a reading status is no reading */
        {"+273.150\r\n", false, 0, true, 273.15f}, /* a reading is no status */
        {"-1.25E+02\r\n", false, 0, true, -125.0f},
        {"4.5e-3", false, 0, true, 0.0045f},
        {".5\r\n", false, 0, true, 0.5f},
        {"  12,5\r\n", true, 12, false, 0},      /* the first field of a list */
        {"3 \n", true, 3, false, 0},
        {"", false, 0, false, 0},
        {"\r\n", false, 0, false, 0},
        {"nan\r\n", false, 0, false, 0},
        {"inf\r\n", false, 0, false, 0},
        {"1e39\r\n", false, 0, false, 0},        /* beyond a float */
        {"99999999999\r\n", false, 0, false, 0}, /* beyond an int */
        {"12abc\r\n", false, 0, false, 0},
        {"1.5.2\r\n", false, 0, false, 0},
        {"+\r\n", false, 0, false, 0},
        {"1e\r\n", false, 0, false, 0},
        {"A,1,1,1\r\n", false, 0, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        int i = -7;
        errno = 0;
        EXPECT_EQ(reply_int(c.reply, &i), c.int_ok ? 0 : -1);
        if (c.int_ok)
            EXPECT_EQ(i, c.int_value);
        else
            EXPECT_EQ(errno, DEV_EPARSE);
        float f = -7.0f;
        errno = 0;
        EXPECT_EQ(reply_float(c.reply, &f), c.float_ok ? 0 : -1);
        if (c.float_ok)
            EXPECT_FLOAT_EQ(f, c.float_value);
        else
            EXPECT_EQ(errno, DEV_EPARSE);
    }
}

TEST(ReplyParse, ScanCountsTheValuesOfAFormat)
{
    int a = 0, b = 0, c = 0;
    float x = 0, y = 0, z = 0;
    EXPECT_EQ(reply_scan("+300.0,+10.0,+0.0,2,0\r\n", "%f, %f, %f, %d, %d", &x, &y, &z, &a, &b), 5);
    EXPECT_FLOAT_EQ(x, 300.0f);
    EXPECT_FLOAT_EQ(y, 10.0f);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 0);
    /* A float field takes a whole number; an integer field refuses a decimal. */
    EXPECT_EQ(reply_scan("1,2,+0.500,1\r\n", "%f, %d, %f, %d", &x, &a, &y, &b), 4);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_EQ(reply_scan("1.5, 2", "%d, %d", &a, &b), 0);
    /* Skipped fields count for nothing; a short reply stops the count. */
    EXPECT_EQ(reply_scan("0,21\r\n", "%*d,%d", &c), 1);
    EXPECT_EQ(c, 21);
    EXPECT_EQ(reply_scan("50.0,20.0\r\n", "%f, %f, %f", &x, &y, &z), 2);
    EXPECT_EQ(reply_scan("garbage", "%d", &a), 0);
    EXPECT_EQ(reply_scan(nullptr, "%d", &a), 0);
}

TEST(ReplyParse, EchoedTextIsCutAtTheLineEndAndRefusedWhenItCouldChangeTheCommand)
{
    struct Case {
        const char *reply;
        int end; /* -1: to the line end */
        const char *text;
    } cases[] = {
        {"A,1,1,1\r\n", -1, "A,1,1,1"},
        {"A,1,1,1\rMODE 0\n", -1, "A,1,1,1"},
        {"2,1,3\r\n", 3, "2,1"},
        {"\r\n", -1, nullptr},                 /* nothing to send */
        {"A,1;RANGE 5\r\n", -1, nullptr},      /* a second command */
        {"A,\x01" "1\r\n", -1, nullptr},       /* a control character */
        {"A,\xE9\r\n", -1, nullptr},
        {"0123456789012345678901234567890123456789\r\n", -1, nullptr}, /* longer than the room */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        char out[40] = "untouched";
        const char *end = c.end < 0 ? nullptr : c.reply + c.end;
        errno = 0;
        int rc = reply_echo_text(c.reply, end, out, sizeof out);
        if (c.text) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(out, c.text);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, DEV_EPARSE);
        }
    }
}

TEST(ReplyParse, CommaPositions)
{
    const char *reply = "1,2,A,B,0";
    EXPECT_EQ(reply_comma(reply, 1), reply + 1);
    EXPECT_EQ(reply_comma(reply, 4), reply + 7);
    EXPECT_EQ(reply_comma(reply, 5), nullptr);
    EXPECT_EQ(reply_comma(reply, 0), nullptr);
}
