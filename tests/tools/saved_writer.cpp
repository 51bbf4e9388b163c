/* Writes a saved values pair the way the driver does and, when asked, ends itself
 * at a step of the write (as a crash or a kill would), for the saved values tests.
 *
 *   saved_writer STEM KIND COUNT BASE [STEP]
 * Channel i (enabled, tag "W<i>") gets the value BASE + i; STEP 1..5 ends the
 * process with exit code 7 when the write reaches that step (VNT_SAVED.h). */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VNT_SAVED.h"

namespace {

int g_end_at;

void end_here(int step)
{
    if (step == g_end_at)
        TerminateProcess(GetCurrentProcess(), 7);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
        return 2;
    int kind = atoi(argv[2]), count = atoi(argv[3]);
    uint32_t base = (uint32_t)strtoul(argv[4], NULL, 0);
    g_end_at = argc > 5 ? atoi(argv[5]) : 0;
    std::vector<ChannelConfig> records((size_t)count);
    std::vector<uint32_t> values((size_t)count);
    for (int i = 0; i < count; i++) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].Type = (uint8_t)kind;
        records[i].ChannelFlags = 1;
        char tag[16];
        snprintf(tag, sizeof tag, "W%d", i);
        chan_tag_set(&records[i], tag);
        values[i] = base + (uint32_t)i;
    }
    saved_values_seam_step(end_here);
    return saved_values_write(argv[1], kind, values.data(), records.data(), count) == 0 ? 0 : 1;
}
