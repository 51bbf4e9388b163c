/* Saves the analogue input channels of a directory as a fresh channel XML file, over
 * and over, as a configuration tool's save does, so that the saver tests can kill it
 * while the file is being written and look at what the kill left.
 *
 *     xml_saver DIR COUNT ROUNDS
 *
 * COUNT enabled channels tagged "X<n>", saved ROUNDS times with the extension
 * library and WriteXML setting that the test laid out. Exit code 0 after the last
 * round, 1 when a save fails, 2 for wrong arguments. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VNT_CHANNEL.h"
#include "VNT_CHANSAVE.h"
#include "VNT_SECDIR.h"

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    const int count = atoi(argv[2]), rounds = atoi(argv[3]);
    if (count < 1 || rounds < 1)
        return 2;
    std::vector<ChannelConfig> records((size_t)count);
    for (int i = 0; i < count; i++) {
        memset(&records[i], 0, sizeof records[i]);
        records[i].ChannelFlags = AnalogChannelFlags::Enable;
        char tag[16];
        snprintf(tag, sizeof tag, "X%d", i + 1);
        chan_tag_set(&records[i], tag);
    }
    for (int r = 0; r < rounds; r++)
        if (cfg_save_channels_fresh(NULL, argv[1], KIND_AI, records.data(), 0, count, NULL, 0, NULL) != 0)
            return 1;
    return 0;
}
