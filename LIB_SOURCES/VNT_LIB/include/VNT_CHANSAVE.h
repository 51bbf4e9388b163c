/* VNT_CHANSAVE: the channel configuration saver. Writes the ChannelConfig records of
 * one channel kind of a device directory: the kind's binary channel file (the save's
 * Timestamp at offset 0, record i of the save at 8 + (first + i) x 216), an extra
 * data file named by the caller, and the channel XML file "dir\<kind>.xml" with its
 * schema, in the forms that WriteXML and the directory's extension library
 * (Ex_DoXml) select. With the change history on, each saved channel is compared
 * with the record the directory held before and every changed field is logged. It
 * also owns the table of channel kind display names.
 *
 * A library entry point for configuration tools; the driver never calls it. The
 * server commands use the display names for the channel group lists.
 *
 * The channel XML file is merged into (each saved Channel element's children
 * replaced by name, the other channels untouched) unless the save covers the whole
 * kind: a fresh file is written only for a save from the first channel that holds
 * every channel the file has, so no save can drop channels and leave a file that
 * the readers refuse. An XML file that exists but cannot be read fails the save.
 *
 * Not reentrant (the XML layer's state and the change history are process-wide):
 * callers serialise saves. Results: 0, or -1 with errno (the XML writer also sets
 * the thread's last error; an XML failure is 1465 with xml_ErrorText() reported to
 * the event log). */
#ifndef VNT_CHANSAVE_H
#define VNT_CHANSAVE_H

#include "VNT_CHANNEL.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHANSAVE_DISPLAY_NAMES    7
#define CHANSAVE_DISPLAY_SIZE     16   /* one slot of the display-name table */
#define CHANSAVE_AREA_MAX         31   /* characters of a channel's XML error area */
#define CHANSAVE_CALC_EXTRA_SIZE  2048 /* old extra data per channel of a "CALC" processor */
#define CHANSAVE_XML_ROOT         "Channels"
#define CHANSAVE_XML_CHANNEL      "Channel"

/* Merging save of records (channels first + 1 .. first + count) of kind into the
 * process's current directory, no extra data, no user. */
int cfg_save_channels(int kind, const ChannelConfig *records, int first, int count);
/* Merging save into dir. user: the name in history entries (null or empty: the
 * logged-on user); extra: the channels' extra data back to back, extraSize bytes in
 * all, saved as "dir\extraName". */
int cfg_save_channels_at(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                         int count, const void *extra, int extraSize, const char *extraName);
/* The same, asking for a new channel XML file (granted for a save of the whole
 * kind only, see above). */
int cfg_save_channels_fresh(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                            int count, const void *extra, int extraSize, const char *extraName);
/* The saver itself; merge 0 asks for a new XML file. */
int cfg_save_channel_files(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                           int count, const void *extra, int extraSize, const char *extraName, int merge);
/* Writes the channel XML file, then the channel schema when count > 1. */
int cfg_write_channel_xml(const char *user, const char *dir, int kind, const ChannelConfig *records, int first,
                          int count, const void *extra, int extraSize, int merge);

/* "ANALOG INPUTS", "DIGITAL INPUTS", "ANALOG OUTPUTS", "DIGITAL OUTPUTS",
 * "COUNTER INPUTS", "DIAGNOSTICS", "DIAGNOSTICS" for 0..6; "" for any other index
 * (a corrupt Type byte must not read beyond the table). */
const char *chan_kind_display_name(int index);

#ifdef __cplusplus
}
#endif

#endif
