/* VNT_HISTORY: the change history, the text log "recent_history.txt" in the
 * configuration root to which the configuration savers append one line per changed
 * setting: date, time, user, the directory (and channel kind) saved, the channel
 * number, the field, its old and its new text. The first byte of the DeviceConfig
 * area of the root's own "config" (byte 1 of the file) switches it on for the
 * whole installation.
 *
 * Called by the device and channel configuration savers. Every entry point takes the
 * directory being saved (absolute or relative to the current directory; it is read
 * by path, the process's current directory is never changed, since that would move
 * every thread of a configuration tool). When that directory is the configuration
 * root itself (VNT_CURRENT_CONFIG, compared without regard to case) the switch, the
 * file and an empty context are the root's own; otherwise they are those of its
 * parent, and the context is the directory's name.
 *
 * One history file per process: history_open fixes the entry context until
 * history_close, so a saver opens it for its save (channel savers with the kind, so
 * that the context names it), logs, and closes it at the end of every save, or the
 * next save would log under this one's context.
 *
 * Each line is appended whole under an exclusive byte-range lock of the file, so
 * several processes may log into one file without overwriting each other's entries
 * (appending access alone does not guarantee that everywhere). CR, LF
 * and TAB inside old and new texts are replaced by blanks: a value cannot end its
 * line or add columns, so it cannot forge an entry.
 *
 * Every failure is silent: the savers go on whatever the history does. Not
 * reentrant: the savers serialise saves. */
#ifndef VNT_HISTORY_H
#define VNT_HISTORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct structs_type;

#define HISTORY_FILE_NAME  "recent_history.txt"
#define HISTORY_LINE_LIMIT 5000 /* an entry whose measure exceeds it is dropped */
#define HISTORY_USER_MAX   32   /* characters of the logged-on user's name */

/* The switch byte in the low 8 bits (callers test those only): the first byte of
 * the DeviceConfig of the "config" of dir's configuration root (dir itself when it
 * is the root, else its parent). Read once per root and kept; an unreadable file
 * is 0 (off). */
int history_enabled(const char *dir);
/* Sets the switch for every directory and stops all further reads (a tool that
 * knows better than the files). */
void history_set_enabled(int value);

/* Opens the history for a save of dir: kind_plus_one is the ChannelKind + 1 of the
 * channel kind being saved, or 0 for device settings. 1 when the file is open
 * (already open: its context stays), 0 when it cannot be opened (the next call
 * tries again and computes the context again). */
int history_open(const char *dir, int kind_plus_one);
/* Appends one entry (opening the history for dir's device settings when it is not
 * open): user NULL or empty is the logged-on user; channel 0 is none. An entry too
 * long for HISTORY_LINE_LIMIT is dropped; nothing is reported. */
void history_log(const char *dir, const char *user, int channel, const char *field, const char *old_text,
                 const char *new_text);
/* Compares two values of a typed-structure type leaf by leaf and logs (leaf name,
 * old text, new text) for every leaf whose texts both exist and differ without
 * regard to case. A leaf that does not lie wholly within the first limit bytes of
 * the value is skipped (limit 0: no such bound). The count of entries logged, or
 * -1 (errno) when the leaves cannot be listed. */
int history_log_changes(const char *dir, const char *user, int channel, const struct structs_type *type,
                        const void *old_data, const void *new_data, size_t limit);
/* Closes the file when open; the next open computes its context again. */
void history_close(void);

#ifdef __cplusplus
}
#endif

#endif
