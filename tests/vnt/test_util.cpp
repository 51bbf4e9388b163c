#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include "VNT_UTIL.h"

TEST(BitRows, MostSignificantBitFirst)
{
    unsigned char row[4] = {0, 0, 0, 0};
    bits_set(row, 0);
    EXPECT_EQ(row[0], 0x80);
    bits_set(row, 13);
    EXPECT_EQ(row[1], 0x04);
    bits_set(row, 31);
    EXPECT_EQ(row[3], 0x01);
    EXPECT_EQ(bits_test(row, 0), 1);
    EXPECT_EQ(bits_test(row, 1), 0);
    EXPECT_EQ(bits_test(row, 13), 1);
    bits_clear(row, 0);
    EXPECT_EQ(row[0], 0x00);
    EXPECT_EQ(row[1], 0x04); /* neighbours untouched */
    EXPECT_EQ(bits_test(row, 0), 0);
}

TEST(FloatArithmetic, SinglePrecisionResults)
{
    float a = 16777216.0f, one = 1.0f; /* 2^24: adding 1 is lost in single precision */
    EXPECT_EQ(float_add(&a, &one), 16777216.0f);
    float x = 7.5f, y = 2.5f;
    EXPECT_EQ(float_subtract(&x, &y), 5.0f);
    EXPECT_EQ(float_multiply(&x, &y), 18.75f);
    EXPECT_EQ(float_divide(&x, &y), 3.0f);
    float zero = 0.0f;
    float nz = float_negate(&zero);
    EXPECT_EQ(nz, 0.0f);
    EXPECT_TRUE(signbit(nz));
    EXPECT_TRUE(isinf(float_divide(&x, &zero)));
    EXPECT_TRUE(isnan(float_divide(&zero, &zero)));
    EXPECT_EQ(float_narrow(0.1), 0.1f);
    EXPECT_NE((double)float_narrow(0.1), 0.1);
}

TEST(SmallUtilities, UpperCaseStopsAtTheCountEvenAcrossANul)
{
    char text[] = "ab\0cd-ef";
    EXPECT_EQ(text_upper_n(text, 4), text);
    EXPECT_EQ(memcmp(text, "AB\0Cd-ef", 9), 0);
    char dev[] = "qd_ai";
    text_upper_n(dev + 3, 2);
    EXPECT_STREQ(dev, "qd_AI");
}

TEST(SmallUtilities, ByteCopyTakesTheSourceFirst)
{
    char src[] = "hello", dst[6] = {};
    EXPECT_EQ(bytes_copy(src, dst, 6), 0);
    EXPECT_STREQ(dst, "hello");
    char overlap[] = "abcdef";
    bytes_copy(overlap, overlap + 2, 3);
    EXPECT_STREQ(overlap, "ababcf");
}

TEST(SmallUtilities, HeapDumpWalksTheHeap)
{
    void *p = malloc(100);
    heap_dump(); /* must finish without faulting; output goes to the debugger stream */
    free(p);
}
