/* VNT_CHANFILE: a device's channel configuration files, one per channel kind ("ai",
 * "di", "ao", "do", "ci" in the device directory: an 8-byte Timestamp, then one
 * 216-byte ChannelConfig per channel, no count), the reader of a range of records,
 * and the reload that brings the server's channel configuration section up to date
 * when the file changed since the section was loaded.
 *
 * The driver calls cfg_reload_channel_file for every kind its device record names,
 * at start-up and at every reconfigure, with the device directory current. The
 * reload reads the whole file into a private buffer first and copies it into the
 * section under the section's lock only when every record was read, so other
 * processes never see a mixture of old and new records; the loaded-file stamp in
 * the channel data header changes only then.
 *
 * Errors: -1 with errno (2 for a missing file, ERROR_HANDLE_EOF 38 for a file with
 * fewer records than asked, 67 for a section too small for the records). */
#ifndef VNT_CHANFILE_H
#define VNT_CHANFILE_H

#include "VNT_CHANNEL.h"
#include "VNT_SECDIR.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHANFILE_HEADER_SIZE 8 /* the Timestamp of the last save */

/* count x 216 when the section was reloaded, 0 when the file is unchanged, -1. */
int cfg_reload_channel_file(int kind, ChannelDataHeader *header);
/* As above; with extra data asked for it reloads also when the file is unchanged. */
int cfg_reload_channel_file_extra(int kind, ChannelDataHeader *header, void *extra, int extraSize,
                                  const char *extraName);
/* records[0 .. count - 1] := channels first + 1 .. first + count of the current
 * directory's file, without extra data. */
int cfg_read_channel_records(int kind, ChannelConfig *records, int first, int count);
int cfg_read_channels(const char *dir, int kind, ChannelConfig *records, int first, int count, void *extra,
                      int extraSize, const char *extraName);

#ifdef __cplusplus
}
#endif

#endif
