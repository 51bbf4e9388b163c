/* VNT_VALUES: value reads and writes for other processes (see VNT_VALUES.h).
 *
 * The remote read's request is built with bounded appends and its reply parsed
 * only within the bytes received: a reply too short for the channels asked for
 * fails rather than reading what the buffer held before. */
#include "VNT_VALUES.h"

#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "VNT_PUBLISH.h"
#include "VNT_SECTION.h"
#include "VNT_SRVCMD.h"
#include "VNT_STATUS.h"

namespace {

const int BYTES_PER_CHANNEL = 8;
const uint32_t REPLY_DATA = 8; /* the result text's bytes before the channel data */

int fail(int error)
{
    errno = error;
    SetLastError((DWORD)error);
    return -1;
}

} // namespace

extern "C" {

int val_read_values(const ChannelPrefix *prefix, int first, int last, uint32_t *values)
{
    if (!prefix || !values || first < 1 || last < first)
        return fail(EINVAL);
    SectionHeader *data = secdir_data_section(prefix);
    ChannelDataHeader *header = data ? secdir_data_header(prefix) : NULL;
    uint32_t *status = header ? secdir_status_array(prefix) : NULL;
    if (!status)
        return -1;
    int count = header->channel_count;
    if (first > count || last > count)
        return fail(SECTION_ERR_RANGE);
    /* Only a group of status words and values has a value array to read. */
    if (header->bytes_per_channel != BYTES_PER_CHANNEL)
        return fail(EINVAL);
    /* The count is the server's data: the values it places must lie in the section. */
    int length = secdir_section_length(data);
    if (length < 0 || (int64_t)length < (int64_t)sizeof(ChannelDataHeader) + (int64_t)BYTES_PER_CHANNEL * count)
        return fail(SECTION_ERR_RANGE);
    if (section_lock(data) < 0)
        return -1;
    memcpy(values, status + count + (first - 1), (size_t)(last - first + 1) * sizeof(uint32_t));
    section_unlock(data);
    return 0;
}

int val_write_values(const ChannelPrefix *prefix, int first, int last, const float *values)
{
    if (!prefix || first < 1 || last < first)
        return fail(EINVAL);
    return pub_analog_write(prefix, first, last, values);
}

int val_read_values_remote(const char *server, const char *prefix, int first, int last, float *values)
{
    if (!prefix || !values || first < 1 || last < first || last > VAL_CHANNEL_MAX)
        return fail(EINVAL);
    char request[VAL_REQUEST_MAX];
    int used = snprintf(request, sizeof request, "%s", prefix);
    if (used < 0 || used + 6 >= VAL_REQUEST_MAX)
        return fail(VAL_ERR_OVERFLOW);
    for (int c = first; c <= last; c++) {
        if (used + 6 >= VAL_REQUEST_MAX)
            return fail(VAL_ERR_OVERFLOW);
        int n = snprintf(request + used, sizeof request - (size_t)used, ",%d", c);
        if (n < 0 || (size_t)n >= sizeof request - (size_t)used)
            return fail(VAL_ERR_OVERFLOW);
        used += n;
    }
    std::vector<char> reply(SRV_REPLY_LARGE);
    uint32_t got = 0;
    if (srv_rv_reply(server, request, reply.data(), &got) == -1)
        return -1;
    uint32_t at = REPLY_DATA;
    for (int c = first; c <= last; c++) {
        uint32_t status;
        if (got < at + 4)
            return fail(ERROR_INVALID_DATA);
        memcpy(&status, reply.data() + at, 4);
        at += 4;
        float *out = &values[c - first];
        if (status & CHST_INVALID)
            continue;
        if (status & CHST_ANALOGUE) {
            if (got < at + 4)
                return fail(ERROR_INVALID_DATA);
            memcpy(out, reply.data() + at, 4);
            at += 4;
        } else {
            *out = (status & 1u) ? 1.0f : 0.0f;
        }
    }
    return 0;
}

int val_write_values_remote(const char *server, const char *prefix, int first, int last, const float *values)
{
    if (!prefix || !values || first < 1 || last < first)
        return fail(EINVAL);
    for (int c = first; c <= last; c++) {
        char ref[16];
        snprintf(ref, sizeof ref, "%1.2s%d", prefix, c);
        if (srv_fv(server, ref, values[c - first]) == -1)
            return -1;
    }
    return 0;
}

} // extern "C"
