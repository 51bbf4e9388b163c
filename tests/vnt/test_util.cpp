/*
 * Pins down the edge behaviour of small helpers: bit rows, single-precision arithmetic, counted
 * upper-casing, byte copying and a heap listing. Most tests compare exact bytes or exact floats,
 * because the order of bits, the rounding and the argument order are what callers depend on. The
 * heap test reads the listing back through a callback and checks it against its own summary line.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_UTIL.h"

TEST(BitRows, MostSignificantBitFirst)
{
    unsigned char row[4] = {0, 0, 0, 0};
    bits_set(row, 0);
    EXPECT_EQ(row[0], 0x80);
    // Bit 13 is in byte 13 / 8 = 1 at position 13 % 8 = 5 from the top, so 0x80 >> 5 = 0x04.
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
    // Negative zero compares equal to zero, so only the sign bit tells a real negation from 0 - x.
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
    // The count of 4 covers a, b, the NUL and c; d stays lower case. Nine bytes include the final
    // terminator.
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
    // The ranges overlap, and a plain forward byte loop would reread copied bytes and give
    // "ababaf".
    bytes_copy(overlap, overlap + 2, 3);
    EXPECT_STREQ(overlap, "ababcf");
}

TEST(SmallUtilities, HeapDumpListsEveryBlockAndCountsTheUsedOnes)
{
    void *block = malloc(100);
    std::vector<std::string> lines;
    heap_dump_to([](const char *line, void *ctx) { ((std::vector<std::string> *)ctx)->push_back(line); }, &lines);
    free(block);

    /* One line per block, then the summary, unless the walk was cut at 10000 blocks. */
    ASSERT_FALSE(lines.empty());
    // A cut listing has no summary line, so its last line is a block too.
    const bool cut = lines.size() == 10000;
    const size_t blocks = cut ? lines.size() : lines.size() - 1;
    int used = 0;
    for (size_t i = 0; i < blocks; i++) {
        char kind[8] = {};
        void *at = nullptr;
        unsigned size = 0;
        ASSERT_EQ(sscanf(lines[i].c_str(), "%6s block at %p of size %X", kind, &at, &size), 3) << lines[i];
        EXPECT_TRUE(std::string(kind) == "USED" || std::string(kind) == "FREE") << lines[i];
        EXPECT_EQ(lines[i].back(), '\n');
        used += std::string(kind) == "USED";
    }
    if (!cut) {
        EXPECT_EQ(lines.back(), "OK - end of heap " + std::to_string(used) + " Used\n");
        EXPECT_GE(used, 1);
    }
}
