/* VNT_SAVED: the saved values files of a channel kind. Called by the driver to
 * restore output requests and reference values at start-up and to save them when
 * they change.
 *
 * A full write must never leave a torn file or a ".bin" that does not belong to its
 * ".tag": values would then be restored to the wrong channels after a crash. It
 * writes the new pair to temporary files, stages them as "X.tag.new" and then
 * "X.bin.new" (the staged ".bin" is the commit point), and moves them over the old
 * pair. Every call first settles an interrupted replacement: with a staged ".bin"
 * it completes the move, otherwise it removes the leftovers, so the old pair stays.
 *
 * Reading into another process's status words changes only their bit 0 and writes
 * them under the section's lock, so the request bits that other processes keep in
 * the other bits survive. */
#include "VNT_SAVED.h"

#include "VNT_FILES.h"
#include "VNT_PATHS.h"
#include "VNT_SECDIR.h"
#include "VNT_SYSTEM.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char SUFFIX_BIN[] = ".bin";
const char SUFFIX_TAG[] = ".tag";
const char STAGED[] = ".new";
const char TEMPORARY[] = ".tmp";
const size_t COPY_CHUNK = 4096;

void (*g_step_hook)(int step);

void step(int n)
{
    if (g_step_hook)
        g_step_hook(n);
}

/* A stem is one name: anything that could reach another directory is refused. */
int plain_stem(const char *stem)
{
    return stem && stem[0] && !strpbrk(stem, "\\/:") && !strstr(stem, "..");
}

/* "<saved values>\<stem>_<kind>" into base. */
int pair_base(const char *stem, int kind, char *base, size_t size)
{
    if (!plain_stem(stem))
        return file_fail(ERROR_INVALID_NAME);
    const char *kind_name = kind >= KIND_AI && kind <= KIND_CI ? channel_kind_name(kind) : NULL;
    if (!kind_name)
        return file_fail(ERROR_INVALID_PARAMETER);
    const char *dir = path_lookup(SAVED_VALUES_PATH);
    if (!dir)
        return file_fail((DWORD)errno);
    int n = snprintf(base, size, "%s\\%s_%s", dir, stem, kind_name);
    if (n < 0 || (size_t)n >= size)
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
}

/* base + suffix + extra into out (base is bounded well below the path size). */
void file_name(char *out, const char *base, const char *suffix, const char *extra)
{
    snprintf(out, FILE_PATH_SIZE + 16, "%s%s%s", base, suffix, extra);
}

struct PairNames {
    char bin[FILE_PATH_SIZE + 16], tag[FILE_PATH_SIZE + 16];
    char bin_new[FILE_PATH_SIZE + 16], tag_new[FILE_PATH_SIZE + 16];
    char bin_tmp[FILE_PATH_SIZE + 16], tag_tmp[FILE_PATH_SIZE + 16];
};

void pair_names(const char *base, PairNames *n)
{
    file_name(n->bin, base, SUFFIX_BIN, "");
    file_name(n->tag, base, SUFFIX_TAG, "");
    file_name(n->bin_new, base, SUFFIX_BIN, STAGED);
    file_name(n->tag_new, base, SUFFIX_TAG, STAGED);
    file_name(n->bin_tmp, base, SUFFIX_BIN, TEMPORARY);
    file_name(n->tag_tmp, base, SUFFIX_TAG, TEMPORARY);
}

int move_over(const char *from, const char *to)
{
    if (!MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return file_fail_last();
    return 0;
}

void remove_if_there(const char *path)
{
    DeleteFileA(path); /* a leftover that is not there is what is wanted */
}

/* Completes a committed replacement or drops an uncommitted one. */
int settle_pair(const PairNames *n)
{
    if (file_exists(n->bin_new)) {
        if (file_exists(n->tag_new) && move_over(n->tag_new, n->tag) < 0)
            return -1;
        if (move_over(n->bin_new, n->bin) < 0)
            return -1;
    } else {
        remove_if_there(n->tag_new);
    }
    remove_if_there(n->bin_tmp);
    remove_if_there(n->tag_tmp);
    return 0;
}

int open_pair(const char *stem, int kind, PairNames *n)
{
    char base[FILE_PATH_SIZE];
    if (pair_base(stem, kind, base, sizeof base) < 0)
        return -1;
    pair_names(base, n);
    return settle_pair(n);
}

HANDLE open_write(const char *path, DWORD disposition)
{
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           sys_security_attributes(), disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        file_fail_last();
    return f;
}

int is_enabled(const ChannelConfig *record)
{
    return (record->ChannelFlags & 0x1) != 0; /* Enable, in both layouts */
}

int is_digital(int kind, const ChannelConfig *records, int i)
{
    return (kind & 1) || (records && (records[i].Type & 1));
}

/* The channel's full tag when it is enabled, else empty, zero-filled to 16. */
void channel_tag(const ChannelConfig *record, char out[CHAN_TAG_MAX + 1])
{
    memset(out, 0, CHAN_TAG_MAX + 1);
    if (is_enabled(record))
        strncpy(out, chan_tag_get(record), CHAN_TAG_MAX);
}

/* The old file's bytes from offset to its end, appended at the same offset: the
 * records beyond count are carried over, as the files are never shortened. */
int carry_over(const char *old_path, HANDLE to, int64_t offset)
{
    HANDLE from = file_open_read(old_path, OPEN_EXISTING);
    if (from == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    char chunk[COPY_CHUNK];
    int r = 0;
    for (;;) {
        int got = file_read_upto(from, chunk, sizeof chunk, offset);
        if (got <= 0) {
            r = got;
            break;
        }
        if (file_write_exact(to, chunk, (DWORD)got, offset) < 0) {
            r = -1;
            break;
        }
        offset += got;
    }
    file_close(&from);
    return r;
}

/* The new pair into the temporary files, flushed to disk. */
int write_temporary(const PairNames *n, const uint8_t *values, const ChannelConfig *records, int count)
{
    HANDLE bin = open_write(n->bin_tmp, CREATE_ALWAYS);
    if (bin == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE tag = open_write(n->tag_tmp, CREATE_ALWAYS);
    if (tag == INVALID_HANDLE_VALUE) {
        file_close(&bin);
        return -1;
    }
    int r = 0;
    for (int i = 0; i < count && r == 0; i++) {
        char text[CHAN_TAG_MAX + 1];
        channel_tag(&records[i], text);
        SavedValueRecord record;
        memcpy(record.tag, text, sizeof record.tag);
        memcpy(record.value, values + 4 * (size_t)i, sizeof record.value);
        r = file_write_exact(bin, &record, sizeof record, (int64_t)SAVED_RECORD_SIZE * i);
        if (r == 0)
            r = file_write_exact(tag, text, SAVED_TAG_SIZE, (int64_t)SAVED_TAG_SIZE * i);
    }
    if (r == 0)
        r = carry_over(n->bin, bin, (int64_t)SAVED_RECORD_SIZE * count);
    if (r == 0)
        r = carry_over(n->tag, tag, (int64_t)SAVED_TAG_SIZE * count);
    if (r == 0 && (!FlushFileBuffers(bin) || !FlushFileBuffers(tag)))
        r = file_fail_last();
    file_close(&bin);
    file_close(&tag);
    return r;
}

/* ".bin" records matched to channels: by position, record i is channel i; by tag,
 * the record belongs to channel i when its tag matches, else to the first enabled
 * channel whose tag matches, else to none. Values go to saved[]; -1 stops at the
 * first record that cannot be read, with what was read so far kept. */
int read_records(HANDLE bin, HANDLE tag, int by_tag, const ChannelConfig *records, int count, uint32_t *saved,
                 char (*tags)[CHAN_TAG_MAX + 1])
{
    for (int i = 0; i < count; i++) {
        SavedValueRecord record;
        if (!by_tag) {
            if (file_read_exact(bin, record.value, sizeof record.value, (int64_t)SAVED_RECORD_SIZE * i + 12) < 0)
                return -1;
            memcpy(&saved[i], record.value, sizeof saved[i]);
            continue;
        }
        if (file_read_exact(bin, &record, sizeof record, (int64_t)SAVED_RECORD_SIZE * i) < 0)
            return -1;
        char text[CHAN_TAG_MAX + 1] = {0};
        int limit = SAVED_SHORT_TAG;
        memcpy(text, record.tag, SAVED_SHORT_TAG);
        if (tag != INVALID_HANDLE_VALUE) {
            char full[SAVED_TAG_SIZE];
            if (file_read_exact(tag, full, sizeof full, (int64_t)SAVED_TAG_SIZE * i) < 0)
                return -1;
            memcpy(text, full, sizeof full);
            limit = CHAN_TAG_MAX;
        }
        if (!text[0])
            continue; /* a channel that was not enabled when saved */
        int owner = -1;
        if (is_enabled(&records[i]) && _strnicmp(text, tags[i], (size_t)limit) == 0)
            owner = i;
        for (int j = 0; owner < 0 && j < count; j++)
            if (is_enabled(&records[j]) && _strnicmp(text, tags[j], (size_t)limit) == 0)
                owner = j;
        if (owner >= 0)
            memcpy(&saved[owner], record.value, sizeof saved[owner]);
    }
    return 0;
}

} // namespace

extern "C" {

void saved_values_seam_step(void (*hook)(int step))
{
    g_step_hook = hook;
}

int saved_values_write(const char *stem, int kind, const void *values, const ChannelConfig *records, int count)
{
    PairNames n;
    if (count < 0 || (count > 0 && (!values || !records)))
        return file_fail(ERROR_INVALID_PARAMETER);
    if (open_pair(stem, kind, &n) < 0)
        return -1;
    if (write_temporary(&n, (const uint8_t *)values, records, count) < 0) {
        int e = errno;
        remove_if_there(n.bin_tmp);
        remove_if_there(n.tag_tmp);
        return file_fail((DWORD)e);
    }
    step(1);
    /* Staged ".tag", staged ".bin" (the commit point), then both in place. */
    const char *const moves[][2] = {
        {n.tag_tmp, n.tag_new}, {n.bin_tmp, n.bin_new}, {n.tag_new, n.tag}, {n.bin_new, n.bin}};
    for (int i = 0; i < 4; i++) {
        if (move_over(moves[i][0], moves[i][1]) < 0)
            return -1;
        step(i + 2);
    }
    return 0;
}

int saved_values_read(const char *stem, int kind, int by_tag, void *values, const ChannelConfig *records, int count,
                      SectionHeader *section)
{
    PairNames n;
    if (count < 0 || (count > 0 && !values) || (by_tag && count > 0 && !records))
        return file_fail(ERROR_INVALID_PARAMETER);
    if (open_pair(stem, kind, &n) < 0)
        return -1;
    HANDLE bin = file_open_read(n.bin, OPEN_EXISTING);
    if (bin == INVALID_HANDLE_VALUE)
        return -1;
    HANDLE tag = file_open_read(n.tag, OPEN_EXISTING); /* may be missing */

    uint32_t *saved = (uint32_t *)calloc((size_t)count + 1, sizeof *saved);
    char(*tags)[CHAN_TAG_MAX + 1] = (char(*)[CHAN_TAG_MAX + 1])calloc((size_t)count + 1, CHAN_TAG_MAX + 1);
    int r = saved && tags ? 0 : file_fail(ERROR_NOT_ENOUGH_MEMORY);
    for (int i = 0; r == 0 && by_tag && i < count; i++)
        channel_tag(&records[i], tags[i]);
    if (r == 0)
        r = read_records(bin, tag, by_tag, records, count, saved, tags);
    int e = errno;
    file_close(&bin);
    file_close(&tag);

    /* What was read, also before a failure, goes out: digital channels change only
     * bit 0 of their word. */
    if (saved && tags) {
        if (section && section_lock(section) < 0) {
            e = errno;
            r = -1;
        } else {
            uint32_t *out = (uint32_t *)values;
            for (int i = 0; i < count; i++)
                out[i] = is_digital(kind, records, i) ? (out[i] & ~1u) | (saved[i] & 1u) : saved[i];
            if (section && section_unlock(section) < 0 && r == 0) {
                e = errno;
                r = -1;
            }
        }
    }
    free(saved);
    free(tags);
    if (r < 0)
        return file_fail((DWORD)e);
    return 0;
}

int saved_values_update(const char *stem, int kind, const void *previous, const void *current,
                        const ChannelConfig *records, int count)
{
    PairNames n;
    if (count < 0 || (count > 0 && (!previous || !current || !records)))
        return file_fail(ERROR_INVALID_PARAMETER);
    if (open_pair(stem, kind, &n) < 0)
        return -1;
    HANDLE bin = open_write(n.bin, OPEN_EXISTING);
    if (bin == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return saved_values_write(stem, kind, current, records, count);
        return -1;
    }
    const uint32_t *was = (const uint32_t *)previous, *now = (const uint32_t *)current;
    int r = 0;
    for (int i = 0; i < count && r == 0; i++) {
        if (!is_enabled(&records[i]))
            continue;
        uint32_t changed = is_digital(kind, records, i) ? (was[i] ^ now[i]) & 1u : was[i] ^ now[i];
        if (changed)
            r = file_write_exact(bin, &now[i], sizeof now[i], (int64_t)SAVED_RECORD_SIZE * i + 12);
    }
    file_close(&bin);
    return r;
}

} // extern "C"
