/* VNT_LINES: the per-thread line reader of the descriptor text files. Called by the
 * extension-library locator (its processor search in "DATPROC.TXT", through the
 * lines_* functions) and by the descriptor lookups (with a slot of their own).
 *
 * The state of an open reader lives in a thread-local slot, so two threads may read
 * the same file at once and each keeps its own position and line counter. A state is
 * allocated zero-filled at open and freed at close; a failed open leaves none. */
#include "VNT_LINES.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

LineReaderSlot g_locator_slot;

enum { SLOT_NONE = 0, SLOT_MAKING = 1, SLOT_READY = 2 };

/* The slot's TLS index, made on first use: 1, or 0 with errno. */
int slot_ready(LineReaderSlot *slot)
{
    for (;;) {
        LONG state = InterlockedCompareExchange(&slot->state, SLOT_MAKING, SLOT_NONE);
        if (state == SLOT_READY)
            return 1;
        if (state == SLOT_NONE) {
            DWORD index = TlsAlloc();
            if (index == TLS_OUT_OF_INDEXES) {
                errno = (int)GetLastError();
                InterlockedExchange(&slot->state, SLOT_NONE); /* the next open tries again */
                return 0;
            }
            slot->index = index;
            InterlockedExchange(&slot->state, SLOT_READY);
            return 1;
        }
        Sleep(0); /* another thread is making it */
    }
}

LineReader *slot_state(LineReaderSlot *slot)
{
    return slot->state == SLOT_READY ? (LineReader *)TlsGetValue(slot->index) : NULL;
}

/* The full path of name: relative to the current directory when it has no '\'.
 * 0, or -1 with errno when it does not fit (a cut path would name another file). */
int full_path(const char *name, char *path)
{
    int n;
    if (strchr(name, '\\')) {
        n = snprintf(path, LINE_READER_PATH_SIZE, "%s", name);
    } else {
        char dir[LINE_READER_PATH_SIZE];
        DWORD d = GetCurrentDirectoryA(sizeof dir, dir);
        if (d == 0 || d >= sizeof dir) {
            errno = d == 0 ? (int)GetLastError() : ERROR_FILENAME_EXCED_RANGE;
            return -1;
        }
        n = snprintf(path, LINE_READER_PATH_SIZE, "%s\\%s", dir, name);
    }
    if (n < 0 || n >= LINE_READER_PATH_SIZE) {
        errno = ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    return 0;
}

int is_data_line(const char *line)
{
    while (*line && isspace((unsigned char)*line))
        line++;
    return *line && *line != '*';
}

} // namespace

extern "C" {

int line_reader_open(LineReaderSlot *slot, const char *name)
{
    if (!name) {
        errno = EINVAL;
        return -1;
    }
    if (!slot_ready(slot))
        return -1;
    line_reader_close(slot); /* one open file per thread and slot */
    LineReader *state = (LineReader *)calloc(1, sizeof *state);
    if (!state) {
        errno = ENOMEM;
        return -1;
    }
    if (full_path(name, state->path) < 0) {
        free(state);
        return -1;
    }
    state->stream = fopen(state->path, "r");
    if (!state->stream) {
        free(state);
        return -1;
    }
    if (!TlsSetValue(slot->index, state)) {
        errno = (int)GetLastError();
        fclose(state->stream);
        free(state);
        return -1;
    }
    int count = 0;
    while (line_reader_next(slot) == 1)
        count++;
    return count;
}

int line_reader_next(LineReaderSlot *slot)
{
    LineReader *state = slot_state(slot);
    if (!state) {
        errno = EBADF;
        return -1;
    }
    while (fgets(state->line, sizeof state->line, state->stream)) {
        state->counter++;
        size_t n = strlen(state->line);
        if (n > 0 && state->line[n - 1] == '\n')
            state->line[--n] = '\0';
        if (n > 0 && state->line[n - 1] == '\r')
            state->line[--n] = '\0';
        if (!is_data_line(state->line))
            continue;
        memcpy(state->accepted, state->line, n + 1);
        return 1;
    }
    rewind(state->stream);
    state->counter = 0;
    return 0;
}

int line_reader_fields(LineReaderSlot *slot, char *fields[], int offsets[], int max)
{
    int r = line_reader_next(slot);
    if (r <= 0)
        return r;
    return split_fields(slot_state(slot)->line, fields, offsets, max);
}

void line_reader_close(LineReaderSlot *slot)
{
    LineReader *state = slot_state(slot);
    if (!state)
        return;
    if (state->stream)
        fclose(state->stream);
    free(state);
    TlsSetValue(slot->index, NULL);
}

LineReader *line_reader_state(LineReaderSlot *slot)
{
    return slot_state(slot);
}

int lines_open(const char *name) { return line_reader_open(&g_locator_slot, name); }
int lines_next(void) { return line_reader_next(&g_locator_slot); }
int lines_fields(char *fields[], int offsets[], int max) { return line_reader_fields(&g_locator_slot, fields, offsets, max); }
void lines_close(void) { line_reader_close(&g_locator_slot); }
LineReader *lines_state(void) { return slot_state(&g_locator_slot); }

int split_fields(char *text, char *fields[], int offsets[], int max)
{
    if (max <= 0)
        return 0;
    int n = 0;
    char *piece = text;
    for (;;) {
        fields[n] = piece;
        if (offsets)
            offsets[n] = (int)(piece - text);
        n++;
        char *comma = strchr(piece, ',');
        if (!comma)
            return n;
        *comma = '\0'; /* ends this field; past the last allowed one the rest is dropped */
        if (n == max)
            return n;
        piece = comma + 1;
    }
}

} // extern "C"
