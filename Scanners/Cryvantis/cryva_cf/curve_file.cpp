/* curve_file: the sensor curve file. See curve_file.h. */
#include "curve_file.h"

#include "VNT_SYSTEM.h"

#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

/* A text that goes into "CRVHDR": the instrument separates fields with ',' and
 * commands with ';', and a control or non-ASCII byte is nothing a curve header
 * holds, so any of them would change what the command does. */
bool header_text_ok(const char *text)
{
    // Read as unsigned char so that bytes from 0x80 up compare as large values and not as negative
    // ones. A space is refused too, being <= ' '. An empty text passes, so curve_check tests for
    // emptiness first.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p >= 0x7F || *p == ',' || *p == ';')
            return false;
    return true;
}

/* The whole text a finite decimal number: a sign, digits with at most one point
 * (one digit at least), an exponent. strtod alone takes a leading number only
 * ("300abc"), and also "nan", "inf" and hexadecimal, none of which the
 * instrument reads as a limit. */
bool decimal_number(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = strspn(p, "0123456789");
    p += digits;
    if (*p == '.') {
        size_t fraction = strspn(p + 1, "0123456789");
        digits += fraction;
        p += 1 + fraction;
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-')
            p++;
        size_t exponent = strspn(p, "0123456789");
        if (exponent == 0)
            return false;
        p += exponent;
    }
    if (*p != '\0')
        return false;
    errno = 0;
    double value = strtod(text, NULL);
    return errno != ERANGE || fabs(value) < 1.0; /* an underflow is near zero, still a number */
}

/* Units and temperature words by the first character of the format text. */
void format_words(const char *format, const char **units, const char **temperature)
{
    static const char *const unit_words[] = {"mV", "Volts", "Ohms", "log Ohms", "log Ohms"};
    // An empty format gives 0 - 48 = -48 and so ends up as "unknown". '4' and '5' share "log Ohms"
    // and differ in the temperature word: "Kelvin" for 4, "log Kelvin" for 5.
    int code = format[0] - '0';
    if (code >= 1 && code <= 5) {
        *units = unit_words[code - 1];
        *temperature = code == 5 ? "log Kelvin" : "Kelvin";
    } else {
        *units = *temperature = "unknown";
    }
}

/* Appends to out at *used; false once it does not fit. */
bool append(char *out, size_t size, size_t *used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
bool append(char *out, size_t size, size_t *used, const char *format, ...)
{
    // Keeps size - *used from wrapping round to a huge size_t below.
    if (*used >= size)
        return false;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out + *used, size - *used, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write. With 10 bytes left, n = 10 already fails
    // because the NUL needs the tenth. *used then stays as it was, though out may hold cut-off
    // text.
    if (n < 0 || (size_t)n >= size - *used)
        return false;
    *used += (size_t)n;
    return true;
}

int fail(const char **message, const char *text, int error)
{
    *message = text;
    // The value is a C errno code or a Windows error code, whichever the caller passed, so a
    // reader of errno must allow for both.
    errno = error;
    return -1;
}

} // namespace

extern "C" {

void curve_clear(Curve *curve)
{
    memset(curve, 0, sizeof *curve);
}

void curve_take_line(Curve *curve, const char *line)
{
    // Sized for the limit, the longest of the three texts. Each %s width below is its field's
    // maximum length, so copying the field's full size takes the NUL along.
    char word[CURVE_LIMIT_MAX + 1];
    char c;
    int n;
    double units, temperature;
    // A blank in a sscanf pattern matches any run of white space, so the padded columns of a saved
    // file are accepted. %s stops at white space: a model "AB 12" is kept as "AB".
    if (sscanf(line, "Sensor Model: %15s", word) == 1)
        memcpy(curve->name, word, sizeof curve->name);
    else if (sscanf(line, "Serial Number: %10s", word) == 1)
        memcpy(curve->serial, word, sizeof curve->serial);
    else if (sscanf(line, "Data Format: %c", &c) == 1)
        curve->format = c;
    else if (sscanf(line, "SetPoint Limit: %30s", word) == 1)
        memcpy(curve->limit, word, sizeof curve->limit);
    else if (sscanf(line, "Temperature coefficient: %c", &c) == 1)
        curve->coefficient = c;
    else if (sscanf(line, "Number of Breakpoints: %d", &n) == 1)
        curve->count = n;
    else if (sscanf(line, "%d %lf %lf", &n, &units, &temperature) == 3 && n >= 1 && n <= CURVE_POINTS_MAX) {
        /* Rows count whatever their place in the file: a count line after them
         * must not turn the curve into zeros. */
        curve->points[n - 1].units = units;
        curve->points[n - 1].temperature = temperature;
        // Row numbers are read as decimal despite leading zeros: "010 1.5 300" sets points[9] and
        // present[9]. Rows numbered 0 or 201 fail the range test and are dropped; a repeated
        // number overwrites the earlier point.
        curve->present[n - 1] = 1;
    }
}

size_t curve_line_end(const char *chunk, size_t length, size_t *next)
{
    size_t limit = length < CURVE_LINE_MAX ? length : CURVE_LINE_MAX;
    const char *lf = (const char *)memchr(chunk, '\n', limit);
    // With no LF among the first CURVE_LINE_MAX bytes, those bytes become a line of their own and
    // the remainder is parsed as the next line.
    if (!lf) {
        *next = limit;
        return limit;
    }
    size_t end = (size_t)(lf - chunk);
    *next = end + 1;
    // For "ab\r\n" end is 3, *next is 4 and the result is 2. The test end > 0 covers a chunk that
    // starts with LF, where chunk[-1] would be read.
    return end > 0 && chunk[end - 1] == '\r' ? end - 1 : end;
}

// Adds to what the curve already holds, so a caller starting a new file calls curve_clear first.
void curve_take_text(Curve *curve, const char *text, size_t length)
{
    // length > 0 makes next at least 1, so each turn moves forward and the loop ends.
    while (length > 0) {
        size_t next, n = curve_line_end(text, length, &next);
        char line[CURVE_LINE_MAX + 1];
        memcpy(line, text, n);
        line[n] = '\0';
        curve_take_line(curve, line);
        text += next;
        length -= next;
    }
}

const char *curve_check(const Curve *curve)
{
    if (curve->count <= 0)
        return CURVE_MSG_NO_POINTS;
    if (curve->count > CURVE_POINTS_MAX)
        return CURVE_MSG_TOO_MANY_POINTS;
    for (int i = 0; i < curve->count; i++)
        if (!curve->present[i])
            return CURVE_MSG_NO_POINTS; /* a hole would be sent as a zero point */
    /* "%f" of a NaN or an infinity is no number the instrument can store: the slot
     * would be left deleted with a header only. */
    for (int i = 0; i < curve->count; i++)
        if (!isfinite(curve->points[i].units) || !isfinite(curve->points[i].temperature))
            return CURVE_MSG_BAD_POINT;
    if (!curve->name[0])
        return CURVE_MSG_NO_NAME;
    if (!header_text_ok(curve->name))
        return CURVE_MSG_BAD_NAME;
    if (!curve->serial[0])
        return CURVE_MSG_NO_SERIAL;
    if (!header_text_ok(curve->serial))
        return CURVE_MSG_BAD_SERIAL;
    if (!curve->format)
        return CURVE_MSG_NO_FORMAT;
    if (curve->format < '1' || curve->format > '5')
        return CURVE_MSG_BAD_FORMAT;
    if (!curve->limit[0])
        return CURVE_MSG_NO_LIMIT;
    if (!decimal_number(curve->limit))
        return CURVE_MSG_BAD_LIMIT;
    if (!curve->coefficient)
        return CURVE_MSG_NO_COEFFICIENT;
    if (curve->coefficient != '1' && curve->coefficient != '2')
        return CURVE_MSG_BAD_COEFFICIENT;
    return NULL;
}

int curve_file_read(const char *path, Curve *curve, const char **message)
{
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              sys_security_attributes(), OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return fail(message, CURVE_MSG_OPEN_FILE, (int)GetLastError());
    // Cleared after the open has succeeded: if the file can't be opened, the caller's curve keeps
    // its contents.
    curve_clear(curve);
    /* Lines are taken from a window of CURVE_LINE_MAX bytes that moves to the
     * start of the next line. */
    char window[CURVE_LINE_MAX];
    size_t held = 0;
    for (;;) {
        DWORD got = 0;
        // Tops up the window behind the bytes still held. There is room for at least one byte,
        // since the previous turn removed at least one. At the end of the file got is 0, but the
        // held bytes still go through as lines until none are left.
        if (!ReadFile(file, window + held, (DWORD)(sizeof window - held), &got, NULL)) {
            // Fetched before CloseHandle, which may change the last error.
            int error = (int)GetLastError();
            CloseHandle(file);
            return fail(message, CURVE_MSG_READ_FILE, error);
        }
        held += got;
        if (held == 0)
            break;
        size_t next, n = curve_line_end(window, held, &next);
        char line[CURVE_LINE_MAX + 1];
        memcpy(line, window, n);
        line[n] = '\0';
        curve_take_line(curve, line);
        // The two ranges can overlap, hence memmove.
        memmove(window, window + next, held - next);
        held -= next;
    }
    CloseHandle(file);
    const char *problem = curve_check(curve);
    if (problem)
        return fail(message, problem, EINVAL);
    return 0;
}

int curve_header_split(const char *reply, CurveHeader *header)
{
    memset(header, 0, sizeof *header);
    char *fields[4] = {header->name, header->serial, header->format, header->limit};
    const char *p = reply;
    for (char *field : fields) {
        const char *comma = strchr(p, ',');
        if (!comma) {
            // Wipes the fields already split off, so a failed call leaves an empty header and not
            // half of one.
            memset(header, 0, sizeof *header);
            return -1;
        }
        size_t n = (size_t)(comma - p);
        // Longer fields are cut to 99 characters; the NUL comes from the memset above.
        if (n >= CURVE_REPLY_SIZE)
            n = CURVE_REPLY_SIZE - 1;
        memcpy(field, p, n);
        p = comma + 1;
    }
    // "A,B,2,325.0,1\r\n" gives name "A", serial "B", format "2", limit "325.0" and coefficient
    // "1". If nothing follows the fourth comma, the coefficient is "".
    header->coefficient[0] = *p; /* the rest holds the line end too */
    return 0;
}

int curve_file_format(const CurveHeader *header, const CurveReplies *replies, char *out, size_t size)
{
    const char *units, *temperature;
    format_words(header->format, &units, &temperature);
    size_t used = 0;
    bool ok = size > 0;
    if (ok)
        out[0] = '\0';
    // The && chain stops at the first piece that does not fit, and ok then also keeps the point
    // loop from running.
    ok = ok && append(out, size, &used, "Sensor Model:   %s\r\n", header->name) &&
         append(out, size, &used, "Serial Number:  %s\r\n", header->serial) &&
         append(out, size, &used, "Data Format:    %s      (%s/%s)\r\n", header->format, units, temperature) &&
         append(out, size, &used, "SetPoint Limit: %s      (Kelvin)\r\n", header->limit) &&
         append(out, size, &used, "Temperature coefficient:  %s (%s)\r\n", header->coefficient,
                header->coefficient[0] == '1' ? "negative" : "positive") &&
         append(out, size, &used, "Number of Breakpoints:   %d\r\n", replies->count) &&
         append(out, size, &used, "\r\nNo.   Units      Temperature (%s)\r\n\r\n", temperature);
    for (int i = 0; ok && i < replies->count && i < CURVE_POINTS_MAX; i++) {
        const char *reply = replies->reply[i];
        const char *comma = strchr(reply, ',');
        if (!comma)
            continue; /* its number stays used up */
        // The precision prints the units up to the comma: reply "1.5,300.0" at i = 0 becomes "001
        // 1.5     300.0", a row that curve_take_line can read back.
        ok = append(out, size, &used, "%03d %.*s     %s\r\n", i + 1, (int)(comma - reply), reply, comma + 1);
    }
    if (!ok) {
        errno = ENOSPC;
        return -1;
    }
    return (int)used;
}

void curve_file_initial_name(const CurveHeader *header, int model, char *out, size_t size)
{
    char word[CURVE_NAME_MAX + 1] = "";
    // An empty or blank name yields no word, and the offered name is then just "." and the model.
    // "AB/12 X" with model 340 becomes "AB_12.340".
    if (sscanf(header->name, "%15s", word) != 1)
        word[0] = '\0';
    for (char *p = word; *p; p++)
        if ((unsigned char)*p < ' ' || strchr("\\/:*?\"<>|", *p))
            *p = '_';
    snprintf(out, size, "%s.%d", word, model);
}

int curve_out_create(CurveFileOut *out, const char *path, const char **message)
{
    // Set before anything can fail, so that curve_out_abandon finds valid fields after any return
    // from here.
    out->handle = INVALID_HANDLE_VALUE;
    out->temp[0] = '\0';
    // A result of sizeof path or more means the path was cut, and a cut path would name a
    // different file.
    if (snprintf(out->path, sizeof out->path, "%s", path) >= (int)sizeof out->path)
        return fail(message, CURVE_MSG_CREATE_FILE, ERROR_FILENAME_EXCED_RANGE);
    /* Beside the chosen file, so that putting it in place is a rename. */
    char directory[MAX_PATH];
    memcpy(directory, out->path, sizeof directory);
    char *slash = strrchr(directory, '\\'), *other = strrchr(directory, '/');
    // The later separator of either kind ends the directory part: "C:\a/b.txt" gives "C:\a/".
    if (other > slash)
        slash = other;
    if (slash)
        slash[1] = '\0';
    else
        strcpy(directory, ".");
    // With 0 as its number argument the call also creates the empty file, so from here on a
    // failure has to delete it. CREATE_ALWAYS below then opens that existing file.
    if (!GetTempFileNameA(directory, "crv", 0, out->temp)) {
        out->temp[0] = '\0';
        return fail(message, CURVE_MSG_CREATE_FILE, (int)GetLastError());
    }
    out->handle = CreateFileA(out->temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              sys_security_attributes(), CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out->handle == INVALID_HANDLE_VALUE) {
        // Saved first because the clean-up makes system calls that may replace the last error.
        int error = (int)GetLastError();
        curve_out_abandon(out);
        return fail(message, CURVE_MSG_CREATE_FILE, error);
    }
    return 0;
}

int curve_out_commit(CurveFileOut *out, const CurveHeader *header, const CurveReplies *replies,
                     const char **message)
{
    /* A full file: nine header lines and 200 rows of two 99-byte replies at most. */
    size_t size = 1024 + CURVE_POINTS_MAX * (CURVE_REPLY_SIZE + 16);
    char *text = (char *)malloc(size);
    if (!text) {
        curve_out_abandon(out);
        return fail(message, CURVE_MSG_WRITE_FILE, ENOMEM);
    }
    int length = curve_file_format(header, replies, text, size);
    DWORD written = 0;
    // A short write counts as a failure as well.
    BOOL ok = length >= 0 && WriteFile(out->handle, text, (DWORD)length, &written, NULL) && written == (DWORD)length;
    int error = length < 0 ? ENOSPC : ok ? 0 : (int)GetLastError();
    free(text);
    // A failed close is treated like a failed write, so the chosen file is not replaced.
    if (ok && !CloseHandle(out->handle)) {
        ok = FALSE;
        error = (int)GetLastError();
    }
    // Marks the handle as closed, so that curve_out_abandon after a failed rename just deletes the
    // file.
    out->handle = ok ? INVALID_HANDLE_VALUE : out->handle;
    if (!ok) {
        curve_out_abandon(out);
        return fail(message, CURVE_MSG_WRITE_FILE, error);
    }
    // Must come after the close: the handle was opened without FILE_SHARE_DELETE, and Windows
    // refuses to rename a file held open that way.
    if (!MoveFileExA(out->temp, out->path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = (int)GetLastError();
        curve_out_abandon(out);
        return fail(message, CURVE_MSG_CREATE_FILE, error);
    }
    // The temporary name no longer exists; clearing it turns a later curve_out_abandon into a
    // no-op.
    out->temp[0] = '\0';
    return 0;
}

void curve_out_abandon(CurveFileOut *out)
{
    // Closing comes before deleting for the same sharing reason as in the commit. Both fields are
    // reset, so a second call does nothing. The structure must have been through curve_out_create
    // first.
    if (out->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(out->handle);
        out->handle = INVALID_HANDLE_VALUE;
    }
    if (out->temp[0]) {
        DeleteFileA(out->temp);
        out->temp[0] = '\0';
    }
}

} // extern "C"
