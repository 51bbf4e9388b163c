/* curve_file: the sensor curve file, the text file that the curve dialog's "Save"
 * writes from an instrument's curve and its "Load" reads back.
 *
 *   Sensor Model:   <name>
 *   Serial Number:  <serial>
 *   Data Format:    <format>      (<units word>/<temperature word>)
 *   SetPoint Limit: <limit>      (Kelvin)
 *   Temperature coefficient:  <1|2> (negative|positive)
 *   Number of Breakpoints:   <count>
 *
 *   No.   Units      Temperature (<temperature word>)
 *
 *   001 <units>     <temperature>
 *   ...
 *
 * Reading takes each line by the first pattern it matches (a later line of a kind
 * replaces an earlier one), collects the point rows whatever their order, and then
 * checks the curve, so that nothing incomplete or unsafe reaches the instrument:
 * every point 1..count must be present with finite values, name and serial number
 * go into a command, so they may hold no ',', ';', control or non-ASCII characters,
 * and the limit must be a decimal number, all of it.
 *
 * Called by curve_transfer (the transfers) and by the tests. Functions return 0 or
 * -1 with errno; the ones that check a curve also give the message the user sees. */
#ifndef CRYVA_CURVE_FILE_H
#define CRYVA_CURVE_FILE_H

#include <windows.h>

#include <stddef.h>

#define CURVE_POINTS_MAX  200
#define CURVE_NAME_MAX    15
#define CURVE_SERIAL_MAX  10
#define CURVE_LIMIT_MAX   30
#define CURVE_LINE_MAX    99  /* a file line is read as at most this many bytes */
#define CURVE_REPLY_SIZE  100 /* an instrument reply of a curve query, its NUL included */

/* What Load takes from a file. format and coefficient are 0 while no line gave them.
 * Points are doubles: a float would change the sixth decimal of a temperature above
 * 100 K, and a saved curve must load back as it was. */
typedef struct CurvePoint {
    double units, temperature;
} CurvePoint;

typedef struct Curve {
    char name[CURVE_NAME_MAX + 1];
    char serial[CURVE_SERIAL_MAX + 1];
    char limit[CURVE_LIMIT_MAX + 1];
    char format;
    char coefficient;
    int count;
    CurvePoint points[CURVE_POINTS_MAX];
    unsigned char present[CURVE_POINTS_MAX]; /* 1 once a row gave point i + 1 */
} Curve;

/* What Save takes from the instrument: the header reply's texts, and one point
 * reply per counted point ("units,temperature", line end removed). */
typedef struct CurveHeader {
    char name[CURVE_REPLY_SIZE];
    char serial[CURVE_REPLY_SIZE];
    char format[CURVE_REPLY_SIZE];
    char limit[CURVE_REPLY_SIZE];
    char coefficient[2];
} CurveHeader;

typedef struct CurveReplies {
    int count;
    char reply[CURVE_POINTS_MAX][CURVE_REPLY_SIZE];
} CurveReplies;

/* Messages of Load's file part. */
#define CURVE_MSG_OPEN_FILE        "Can't open curve file"
#define CURVE_MSG_READ_FILE        "Can't read curve file"
#define CURVE_MSG_NO_POINTS        "No Breakpoints defined in file"
#define CURVE_MSG_TOO_MANY_POINTS  "Too Many Breakpoints defined in file"
#define CURVE_MSG_BAD_POINT        "Invalid Breakpoint defined in file"
#define CURVE_MSG_NO_NAME          "No Sensor Model defined in file"
#define CURVE_MSG_BAD_NAME         "Invalid Sensor Model defined in file"
#define CURVE_MSG_NO_SERIAL        "No Serial Number defined in file"
#define CURVE_MSG_BAD_SERIAL       "Invalid Serial Number defined in file"
#define CURVE_MSG_NO_FORMAT        "No Data Format defined in file"
#define CURVE_MSG_BAD_FORMAT       "Invalid Data Format defined in file"
#define CURVE_MSG_NO_LIMIT         "No SetPoint Limit defined in file"
#define CURVE_MSG_BAD_LIMIT        "Invalid SetPoint Limit defined in file"
#define CURVE_MSG_NO_COEFFICIENT   "No Temperature coefficient defined in file"
#define CURVE_MSG_BAD_COEFFICIENT  "Invalid Temperature coefficient defined in file"
/* Messages of Save's file part. */
#define CURVE_MSG_CREATE_FILE      "Can't create curve file"
#define CURVE_MSG_WRITE_FILE       "Can't write to file"

#ifdef __cplusplus
extern "C" {
#endif

void curve_clear(Curve *curve);
/* Takes one line (NUL-terminated, without its line end) into the curve. */
void curve_take_line(Curve *curve, const char *line);
/* Where the line that starts chunk ends: its length, and in *next how far the
 * following line starts. A line ends at its first CR LF or LF; bytes without a line
 * end, at most CURVE_LINE_MAX of them, form one line. */
size_t curve_line_end(const char *chunk, size_t length, size_t *next);
/* Takes a whole file's text into the curve, line by line. */
void curve_take_text(Curve *curve, const char *text, size_t length);
/* The first thing wrong with a curve read from a file, in the order the user is
 * told; NULL when it can be sent. */
const char *curve_check(const Curve *curve);
/* Opens the file (for reading and writing: a read-only file is refused), reads
 * and checks it. 0, or -1 with *message. */
int curve_file_read(const char *path, Curve *curve, const char **message);

/* Splits a header reply at its first four commas; -1 when it has fewer. */
int curve_header_split(const char *reply, CurveHeader *header);
/* The whole file text of a saved curve, into out (NUL-terminated); the length, or
 * -1 when out is too small. */
int curve_file_format(const CurveHeader *header, const CurveReplies *replies, char *out, size_t size);
/* The name the save dialog offers first: the curve name's first word (at most 15
 * characters), ".", the model number. The name comes from the instrument, so a
 * character that would make it a path or no file name ('\\', '/', ':', '*', '?',
 * '"', '<', '>', '|', control characters) becomes '_'. */
void curve_file_initial_name(const CurveHeader *header, int model, char *out, size_t size);

/* A saved curve goes into a temporary file beside the chosen one, which replaces it
 * only when all of it is written: a failed transfer or write leaves the chosen file
 * as it was and no partial file. handle is INVALID_HANDLE_VALUE while none is open. */
typedef struct CurveFileOut {
    HANDLE handle;
    char temp[MAX_PATH];
    char path[MAX_PATH];
} CurveFileOut;

/* Creates the temporary file for path. 0, or -1 with *message. */
int curve_out_create(CurveFileOut *out, const char *path, const char **message);
/* Writes the curve into it, closes it and puts it in place of path. 0, or -1 with
 * *message (the temporary file is removed). */
int curve_out_commit(CurveFileOut *out, const CurveHeader *header, const CurveReplies *replies,
                     const char **message);
/* Closes and removes the temporary file, if any. */
void curve_out_abandon(CurveFileOut *out);

#ifdef __cplusplus
}
#endif

#endif
