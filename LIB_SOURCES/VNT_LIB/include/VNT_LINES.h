/* VNT_LINES: the small per-thread line reader for the server's descriptor text files
 * ("DATPROC.TXT", "DEVCAP.TXT", "LOGCAP.TXT"): lines of at most 499 characters,
 * blank lines and lines whose first non-blank character is '*' skipped, each data
 * line split at commas into fields.
 *
 * A reader lives in a thread-local slot: one open file per slot and thread. The
 * extension-library locator uses the lines_* functions (its own slot); the
 * descriptor lookups keep a second LineReaderSlot of their own and call the
 * line_reader_* functions with it, so each can be open while the other is, and read
 * the open reader's counter, accepted line and path for their parse error text.
 *
 * A physical line longer than 499 characters reaches the caller in pieces of 499
 * characters, each counted as a line. */
#ifndef VNT_LINES_H
#define VNT_LINES_H

#include <windows.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LINE_READER_LINE_MAX  499 /* characters of one line */
#define LINE_READER_PATH_SIZE 260 /* the full path and its NUL */

typedef struct LineReader {
    FILE *stream;                          /* the open text stream */
    char line[LINE_READER_LINE_MAX + 1];   /* the line just read */
    char accepted[LINE_READER_LINE_MAX + 1]; /* a copy of the last line returned */
    uint32_t counter;                      /* physical lines read since the start */
    char path[LINE_READER_PATH_SIZE];      /* full path of the open file */
} LineReader;

/* A thread-local slot, allocated on first use and kept for the process. A static
 * zero-filled LineReaderSlot is ready for use. */
typedef struct LineReaderSlot {
    volatile LONG state; /* 0 not made, 1 being made, 2 ready */
    DWORD index;         /* the TLS index once ready */
} LineReaderSlot;

/* The number of data lines of the file, or -1 with errno. A name without '\' is
 * taken relative to the current directory. */
int line_reader_open(LineReaderSlot *slot, const char *name);
/* 1 with the next data line in the state's line and accepted copy; 0 at the end,
 * when the stream is rewound and the counter set to 0; -1 without an open reader. */
int line_reader_next(LineReaderSlot *slot);
/* The fields of the next data line (at most max), 0 at the end, -1 without an open
 * reader. fields[i] points into the state's line; offsets (may be null) receive
 * each field's byte offset within the line. */
int line_reader_fields(LineReaderSlot *slot, char *fields[], int offsets[], int max);
/* Closes the stream, frees the state and clears the slot. */
void line_reader_close(LineReaderSlot *slot);
/* The calling thread's open reader of the slot, or null. */
LineReader *line_reader_state(LineReaderSlot *slot);

/* The extension-library locator's reader (its own slot). */
int lines_open(const char *name);
int lines_next(void);
int lines_fields(char *fields[], int offsets[], int max);
void lines_close(void);
LineReader *lines_state(void);

/* Cuts text in place at commas into at most max fields: field 0 is text itself;
 * the text after the comma that ends field max is dropped. offsets may be null.
 * Returns the number of fields (0 when max <= 0). */
int split_fields(char *text, char *fields[], int offsets[], int max);

#ifdef __cplusplus
}
#endif

#endif
