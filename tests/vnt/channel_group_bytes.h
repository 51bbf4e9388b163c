/* Small helpers of the tests that lay out channel groups through the plant and read
 * them back by byte offsets: little-endian words and floats, a processor entry and
 * a channel prefix. Included by the publisher and value-access tests. */
#ifndef CRYVA_CHANNEL_GROUP_BYTES_H
#define CRYVA_CHANNEL_GROUP_BYTES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "VNT_SECDIR.h"
#include "plant_client.h"

inline uint32_t bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

inline std::vector<uint8_t> le32(uint32_t v)
{
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

inline std::vector<uint8_t> lef(float f) { return le32(bits(f)); }

/* The notification mailslot of a process id. */
inline std::string slot_of(DWORD pid) { return "qd_" + std::to_string(pid) + ".slt"; }

inline plant::DatprocEntry datproc(const char *name, const char *prefix, int8_t kind, int32_t pid = 0,
                                   uint8_t records = 0)
{
    plant::DatprocEntry d;
    d.name = name;
    d.print_name = name;
    d.prefix = prefix;
    d.kind = kind;
    d.pid = pid;
    d.value_records = records;
    return d;
}

inline ChannelPrefix px(const char *text) { return ChannelPrefix{{text[0], text[1]}}; }

#endif
