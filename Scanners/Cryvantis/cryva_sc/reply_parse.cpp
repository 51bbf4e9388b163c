/* Reading numbers and texts out of the instrument's replies (see reply_parse.h). */
#include "reply_parse.h"

#include <errno.h>
#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

// FORM_NONE is 0 and stands for refused text; the other two let read_number tell a whole number
// from one written with a point or an exponent.
enum NumberForm { FORM_NONE = 0, FORM_INTEGER = 1, FORM_DECIMAL = 2 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Stops at the terminating NUL, since that is not white space, so the pointer never leaves the
// string.
const char *skip_space(const char *p)
{
    while (is_space(*p))
        p++;
    return p;
}

/* The form of the number token at p (no leading space) and where it ends; a token
 * not followed by the end, white space or ',' is no number. */
NumberForm number_token(const char *p, const char **end)
{
    const char *s = p;
    if (*s == '+' || *s == '-')
        s++;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "+", "-" and "." are
    // refused.
    int digits = 0;
    while (is_digit(*s)) {
        s++;
        digits++;
    }
    NumberForm form = FORM_INTEGER;
    if (*s == '.') {
        s++;
        form = FORM_DECIMAL;
        while (is_digit(*s)) {
            s++;
            digits++;
        }
    }
    if (digits == 0)
        return FORM_NONE;
    if (*s == 'e' || *s == 'E') {
        const char *e = s + 1;
        if (*e == '+' || *e == '-')
            e++;
        // An exponent mark needs at least one digit after its optional sign: "1e" and "1e+" are
        // refused whole, not read as 1.
        if (!is_digit(*e))
            return FORM_NONE;
        while (is_digit(*e))
            e++;
        s = e;
        form = FORM_DECIMAL;
    }
    // The character after the token decides too: "12,7" yields 12, but "12K" and "1.5.2" are no
    // numbers. *end is written only on success.
    if (*s != '\0' && *s != ',' && !is_space(*s))
        return FORM_NONE;
    *end = s;
    return form;
}

/* The token [p, end) as a C string in a bounded buffer; false when it is too long
 * to be a sensible number. */
bool token_copy(const char *p, const char *end, char *out, size_t size)
{
    // n must stay below size to leave room for the NUL, so a 64-byte buffer takes tokens of up to
    // 63 characters.
    size_t n = (size_t)(end - p);
    if (n >= size)
        return false;
    memcpy(out, p, n);
    out[n] = '\0';
    return true;
}

bool to_int(const char *p, const char *end, int *value)
{
    char text[64];
    if (!token_copy(p, end, text, sizeof text))
        return false;
    // strtoll sets errno only on overflow, so an ERANGE left by an earlier call would refuse a
    // good number.
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    // ERANGE catches what overflows long long; the int bounds catch the rest, such as 2147483648,
    // which would otherwise be cut by the cast.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *value = (int)v;
    return true;
}

bool to_float(const char *p, const char *end, float *value)
{
    char text[64];
    if (!token_copy(p, end, text, sizeof text))
        return false;
    double v = strtod(text, nullptr);
    // "1e400" becomes infinity and "3.5e38" is a finite double above FLT_MAX; both are refused
    // before the narrowing cast.
    if (!isfinite(v) || fabs(v) > FLT_MAX)
        return false;
    *value = (float)v;
    return true;
}

/* One number of the wanted form at *cursor (leading space skipped); advances it. */
bool read_number(const char **cursor, bool decimal_only, bool integer_only, int *i, float *f)
{
    const char *p = skip_space(*cursor);
    const char *end = nullptr;
    NumberForm form = number_token(p, &end);
    if (form == FORM_NONE)
        return false;
    if (integer_only && form != FORM_INTEGER)
        return false;
    if (decimal_only && form != FORM_DECIMAL)
        return false;
    bool ok = i ? to_int(p, end, i) : to_float(p, end, f);
    if (ok)
        *cursor = end;
    return ok;
}

int parse_failure()
{
    errno = DEV_EPARSE;
    return -1;
}

} // namespace

// Only the first value is looked at: "5,7" gives 5. *value is written only on success, so the
// caller's variable survives a refused reply.
extern "C" int reply_int(const char *reply, int *value)
{
    const char *cursor = reply;
    int v = 0;
    if (!reply || !read_number(&cursor, false, true, &v, nullptr))
        return parse_failure();
    *value = v;
    return 0;
}

extern "C" int reply_float(const char *reply, float *value)
{
    const char *cursor = reply;
    float v = 0.0f;
    if (!reply || !read_number(&cursor, true, false, nullptr, &v))
        return parse_failure();
    *value = v;
    return 0;
}

// Walks format and reply together: "%d,%f" on "12, 3.5" stores 12, matches the comma, skips the
// space inside read_number and stores 3.5, returning 2.
extern "C" int reply_scan(const char *reply, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int stored = 0;
    // A null reply reads as an empty one, so the first conversion or literal fails and the count
    // is 0.
    const char *cursor = reply ? reply : "";
    for (const char *f = format; *f; f++) {
        if (is_space(*f)) {
            cursor = skip_space(cursor);
            continue;
        }
        if (*f != '%') {
            // Literals skip no space themselves: "%d,%d" on "1 ,2" stops after the first value.
            if (*cursor != *f)
                break;
            cursor++;
            continue;
        }
        f++;
        bool skip = false;
        if (*f == '*') {
            skip = true;
            f++;
        }
        bool ok;
        if (*f == 'd') {
            int v = 0;
            ok = read_number(&cursor, false, true, &v, nullptr);
            // An argument is taken only for a stored value, so a skipped conversion must have no
            // pointer in the call.
            if (ok && !skip)
                *va_arg(args, int *) = v;
        } else if (*f == 'f') {
            float v = 0.0f;
            ok = read_number(&cursor, false, false, nullptr, &v);
            if (ok && !skip)
                *va_arg(args, float *) = v;
        } else {
            ok = false; /* a format of the command sets' own; nothing else is meant */
        }
        if (!ok)
            break;
        if (!skip)
            stored++;
    }
    va_end(args);
    return stored;
}

extern "C" int reply_echo_text(const char *begin, const char *end, char *out, size_t size)
{
    if (!begin || !out || size == 0)
        return parse_failure();
    const char *stop = begin;
    // A null end means no bound but the NUL, CR or LF.
    while ((!end || stop < end) && *stop && *stop != '\r' && *stop != '\n')
        stop++;
    size_t n = (size_t)(stop - begin);
    if (n == 0 || n >= size)
        return parse_failure();
    for (size_t k = 0; k < n; k++) {
        unsigned char c = (unsigned char)begin[k];
        if (c < 0x20 || c > 0x7E || c == ';')
            return parse_failure();
    }
    memcpy(out, begin, n);
    out[n] = '\0';
    return 0;
}

extern "C" const char *reply_comma(const char *reply, int n)
{
    if (!reply || n < 1)
        return nullptr;
    // n drops only at a comma, because && tests the character first.
    for (const char *p = reply; *p; p++)
        if (*p == ',' && --n == 0)
            return p;
    return nullptr;
}
