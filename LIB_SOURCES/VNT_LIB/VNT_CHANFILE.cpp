/* VNT_CHANFILE: reads channel configuration records from a device directory's
 * channel files and reloads the server's channel configuration section from them.
 * Called by the driver at start-up and at every reconfigure (the reload), and by the
 * XML validation and the savers (the reader). The reading of "<kind>.xml" itself is
 * VNT_XMLREAD's.
 *
 * The section is shared with every process of the server, so the reload never
 * writes into it before the whole file has been read: the records go to a private
 * buffer first, then are copied under the section's lock together with the new
 * stamp, and the section's waiters are woken. A failed read leaves both the records
 * and the stamp as they were, so the next reconfigure tries again. */
#include "VNT_CHANFILE.h"

#include "VNT_CONFIG.h"
#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_SECTION.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_XMLREAD.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* The kind's channel file name ("ai"; "ai.xml" with xml) into out. */
int channel_file_name(int kind, int xml, char *out, size_t out_size)
{
    const char *name = kind >= KIND_AI && kind <= KIND_CI ? channel_kind_name(kind) : NULL;
    if (!name)
        return file_fail(ERROR_INVALID_PARAMETER);
    snprintf(out, out_size, xml ? "%s.xml" : "%s", name);
    return 0;
}

/* The file's last-write time (UTC, as the file system keeps it) as a Timestamp,
 * field by field without any zone conversion. */
int file_stamp(const char *path, Timestamp *stamp)
{
    HANDLE f = file_open_read(path, OPEN_EXISTING);
    if (f == INVALID_HANDLE_VALUE)
        return -1;
    FILETIME written;
    SYSTEMTIME fields;
    int r = 0;
    if (!GetFileTime(f, NULL, NULL, &written) || !FileTimeToSystemTime(&written, &fields))
        r = file_fail_last();
    file_close(&f);
    if (r == 0)
        timestamp_from_systemtime(&fields, stamp);
    return r;
}

/* The kind's XML file with the directory's extension library bound for the
 * reading; the library is freed on every path. */
int read_xml(const char *dir, int kind, ChannelConfig *records, int first, int count, void *extra, int extraSize)
{
    HMODULE library = ext_load_library(dir);
    int r = cfg_xml_read_channels(dir, library, kind, records, first, count, extra, extraSize);
    ext_free_library(library);
    return r;
}

/* Channels first + 1 .. first + count into records and the extra data into extra,
 * written in place as they are read: records and extra are the caller's private
 * buffers (cfg_read_channels', the reload's); the extra data reaches extra only
 * when it was read. */
int read_channels(const char *dir, int kind, ChannelConfig *records, int first, int count, void *extra,
                  int extraSize, const char *extraName)
{
    char name[16];
    if (!dir || first < 0 || count < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    if (channel_file_name(kind, 1, name, sizeof name) < 0)
        return -1;
    if (cfg_use_xml(dir, name, -1))
        return read_xml(dir, kind, records, first, count, extra, extraSize);
    channel_file_name(kind, 0, name, sizeof name);
    if (records && count != 0) {
        HANDLE f = file_open_in(dir, name, OPEN_EXISTING);
        if (f == INVALID_HANDLE_VALUE)
            return -1;
        int64_t bytes = (int64_t)count * CHAN_RECORD_SIZE;
        int r = bytes > 0x7FFFFFFF ? file_fail(ERROR_INVALID_PARAMETER)
                                   : file_read_exact(f, records, (DWORD)bytes,
                                                     CHANFILE_HEADER_SIZE + (int64_t)first * CHAN_RECORD_SIZE);
        file_close(&f);
        if (r < 0)
            return -1;
    }
    if (cfg_extra_asked(extra, extraSize, extraName))
        return cfg_read_extra_block(dir, extraName, extra, extraSize, NULL);
    return 0;
}

/* Reads count records into a private buffer, then copies them and the stamp into
 * the configuration section under its lock and wakes its waiters. */
int reload(const char *dir, int kind, ChannelDataHeader *header, const Timestamp *stamp, void *extra, int extraSize,
           const char *extraName)
{
    errno = 0;
    SectionHeader *conf = secdir_conf_section(&header->prefix);
    if (!conf || conf == SECTION_OPEN_FAILED)
        return file_fail(errno ? (DWORD)errno : (DWORD)ERROR_FILE_NOT_FOUND);
    int count = header->channel_count;
    int length = secdir_section_length(conf);
    int64_t bytes = (int64_t)count * CHAN_RECORD_SIZE;
    if (length < 0 || bytes > length)
        return file_fail(SECTION_ERR_RANGE); /* the section cannot hold what the header counts */

    ChannelConfig *records = count ? (ChannelConfig *)malloc((size_t)bytes) : NULL;
    if (count && !records)
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    int r = read_channels(dir, kind, records, 0, count, extra, extraSize, extraName);
    if (r == 0 && section_lock(conf) < 0)
        r = -1;
    if (r == 0) {
        if (count)
            memcpy(section_data(conf), records, (size_t)bytes);
        header->config_time = *stamp;
        /* The records and the stamp are in place whatever the waiters hear: one that
         * is not woken finds them at its next look. */
        section_notify(conf, 0);
        if (section_unlock(conf) < 0)
            r = -1;
    }
    free(records);
    return r == 0 ? (int)bytes : -1;
}

} // namespace

extern "C" {

int cfg_read_channels(const char *dir, int kind, ChannelConfig *records, int first, int count, void *extra,
                      int extraSize, const char *extraName)
{
    if (!dir || first < 0 || count < 0)
        return file_fail(ERROR_INVALID_PARAMETER);
    /* The records are read into a private buffer and copied out only when the whole
     * read succeeded (the extra data, read after them, reaches extra only then too):
     * a short file leaves the caller's records as they were. */
    const int64_t bytes = records ? (int64_t)count * CHAN_RECORD_SIZE : 0;
    if (bytes > 0x7FFFFFFF)
        return file_fail(ERROR_INVALID_PARAMETER);
    ChannelConfig *read = bytes ? (ChannelConfig *)malloc((size_t)bytes) : NULL;
    if (bytes && !read)
        return file_fail(ERROR_NOT_ENOUGH_MEMORY);
    int r = read_channels(dir, kind, read ? read : records, first, count, extra, extraSize, extraName);
    if (r == 0 && read)
        memcpy(records, read, (size_t)bytes);
    free(read);
    return r;
}

int cfg_read_channel_records(int kind, ChannelConfig *records, int first, int count)
{
    char dir[FILE_PATH_SIZE];
    if (file_current_dir(dir, sizeof dir) < 0)
        return -1;
    return cfg_read_channels(dir, kind, records, first, count, NULL, 0, NULL);
}

int cfg_reload_channel_file_extra(int kind, ChannelDataHeader *header, void *extra, int extraSize,
                                  const char *extraName)
{
    char dir[FILE_PATH_SIZE], name[16], path[FILE_PATH_SIZE];
    if (!header)
        return file_fail(ERROR_INVALID_PARAMETER);
    if (file_current_dir(dir, sizeof dir) < 0 || channel_file_name(kind, 1, name, sizeof name) < 0)
        return -1;
    if (!cfg_use_xml(dir, name, -1))
        channel_file_name(kind, 0, name, sizeof name);
    Timestamp stamp;
    if (file_join(path, sizeof path, dir, name) < 0 || file_stamp(path, &stamp) < 0)
        return -1;
    if (timestamp_compare(&stamp, &header->config_time) == 0 && !cfg_extra_asked(extra, extraSize, extraName))
        return 0;
    return reload(dir, kind, header, &stamp, extra, extraSize, extraName);
}

int cfg_reload_channel_file(int kind, ChannelDataHeader *header)
{
    return cfg_reload_channel_file_extra(kind, header, NULL, 0, NULL);
}

} // extern "C"
