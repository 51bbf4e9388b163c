/* Shared fixture of the typed-structure library's tests.
 *
 * Every case switches typed-memory accounting on before its first allocation, so that
 * at its end the usage report proves that the case leaked nothing and that every block
 * was released under its own label (a wrong label stops the process). Each case runs
 * in its own process, so the allocator's once-only switch is fresh in each. */
#ifndef TYPED_TEST_H
#define TYPED_TEST_H

#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <string>

#include "typed_mem.h"

/* Labels still holding blocks, as "label:count" joined by blanks; the report's own
 * storage is left out. */
inline std::string typed_live_labels()
{
    struct typed_mem_stats stats;
    if (typed_mem_usage(&stats) == -1)
        return "<usage failed>";
    std::string live;
    for (uint32_t i = 0; i < stats.length; i++) {
        const std::string label = stats.elems[i].type;
        /* the report's own rows, and the stream layer's tables, which live as long as
         * the process */
        if (label == "typed_mem_stats" || label.rfind("funopen.files", 0) == 0 || label.rfind("funopen.filepds", 0) == 0)
            continue;
        live += (live.empty() ? "" : " ") + std::string(stats.elems[i].type) + ":" +
                std::to_string(stats.elems[i].allocs);
    }
    typed_mem_free("typed_mem_stats", stats.elems);
    return live;
}

class TypedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(typed_mem_enable(), 0); }
    void TearDown() override
    {
        typed_mem_seam_fail_nth(0);
        typed_mem_seam_fail_heap_nth(0);
        EXPECT_EQ(typed_live_labels(), "") << "blocks left allocated";
    }
};

/* What a function wrote to a stream, read back from a temporary file. */
inline std::string capture_stream(const std::function<void(FILE *)> &write)
{
    FILE *fp = tmpfile();
    if (fp == NULL)
        return "<tmpfile failed>";
    write(fp);
    fflush(fp);
    rewind(fp);
    std::string text;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        text.append(buf, n);
    fclose(fp);
    return text;
}

#endif
