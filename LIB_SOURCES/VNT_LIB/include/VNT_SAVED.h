/* VNT_SAVED: saved values files, the pair "<dir>\<stem>_<kind>.bin" (16-byte records
 * {first 12 characters of the tag, 32-bit value}) and ".tag" (15-byte records with the
 * full tag) per channel kind in the VNT_SAVED_VALUES directory. Values are read back
 * by position or by tag, so they survive a reordering of the channels.
 *
 * The driver restores its output requests and reference values with
 * saved_values_read at start-up and writes them with saved_values_write when they
 * change. A full write goes to temporary files that then replace the old pair, so a
 * crash never leaves a torn or mismatched pair: an interrupted replacement is
 * completed (or its leftovers removed) by the next call for that pair. Records
 * beyond count are carried over; the files are never shortened.
 *
 * The stem (the device record's directory name) must be a plain name: one holding
 * '\', '/', ':' or ".." is refused (ERROR_INVALID_NAME). Errors: -1 with errno. */
#ifndef VNT_SAVED_H
#define VNT_SAVED_H

#include <stddef.h>
#include <stdint.h>

#include "VNT_CHANNEL.h"
#include "VNT_SECTION.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAVED_VALUES_PATH  "VNT_SAVED_VALUES"
#define SAVED_SHORT_TAG    12
#define SAVED_RECORD_SIZE  16
#define SAVED_TAG_SIZE     15

#pragma pack(push, 1)
typedef struct SavedValueRecord {
    char tag[SAVED_SHORT_TAG]; /* 0  first 12 characters of the full tag; zero when disabled */
    uint8_t value[4];          /* 12 the 32-bit value as it stands in memory */
} SavedValueRecord;
#pragma pack(pop)

/* values: count 32-bit words. Non-negative on success. */
int saved_values_write(const char *stem, int kind, const void *values, const ChannelConfig *records, int count);
/* values: count 32-bit words, zeroed first, then filled by position (by_tag 0) or by
 * tag. A digital channel (odd kind or odd Type) changes only bit 0 of its word, so
 * request bits other processes keep in a status word survive. section: the section
 * that holds values, locked while they are written (null for a private array). */
int saved_values_read(const char *stem, int kind, int by_tag, void *values, const ChannelConfig *records, int count,
                      SectionHeader *section);
/* Writes in place the values of enabled channels that changed from previous to
 * current; without a ".bin" file, a full saved_values_write of current. */
int saved_values_update(const char *stem, int kind, const void *previous, const void *current,
                        const ChannelConfig *records, int count);

/* Test seam: hook is called at each step of a full write (1 temporary files written,
 * 2 ".tag" staged, 3 ".bin" staged: the new pair is committed, 4 ".tag" in place,
 * 5 ".bin" in place), so a test can end the writer between any two of them. Null
 * removes it. Nothing but tests calls it. */
void saved_values_seam_step(void (*hook)(int step));

#ifdef __cplusplus
}

static_assert(sizeof(SavedValueRecord) == SAVED_RECORD_SIZE, "SavedValueRecord is 16 bytes");
static_assert(offsetof(SavedValueRecord, value) == 12, "saved value at 12");
#endif

#endif
