/* VNT_NUMFMT: a float as a fixed-width display text in the user's number style.
 *
 * The digits come from mingw's own C99 printf family, whatever C runtime the
 * program links, so exponents ("1.5E+10") and NaN texts read the same everywhere;
 * that family always writes the C locale's '.', which is replaced by the user's
 * decimal separator before anything looks for it.
 *
 * Module state: the user's locale settings, each read at its first use and kept for
 * the process, and the one result buffer. */
#include "VNT_NUMFMT.h"

#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

struct LocaleCache {
    int read;            /* the fields below are valid */
    char thousands;      /* first character of the thousands separator */
    char decimal;        /* first character of the decimal separator */
    char grouping;       /* first character of the digit grouping ('0': none) */
    int digits;          /* number of fractional digits */
};

LocaleCache g_locale;
char g_result[NUMBER_FORMAT_SIZE];

const LocaleCache &user_locale()
{
    if (!g_locale.read) {
        g_locale.thousands = locale_char(LOCALE_STHOUSAND);
        g_locale.decimal = locale_char(LOCALE_SDECIMAL);
        g_locale.grouping = locale_char(LOCALE_SGROUPING);
        g_locale.digits = locale_number(LOCALE_IDIGITS);
        if (!g_locale.decimal)
            g_locale.decimal = '.';
        g_locale.read = 1;
    }
    return g_locale;
}

/* printf with the fixed-point ('f') or exponent ('E') conversion of the field; the
 * length the text needs (it may exceed the buffer, which then holds a cut text). */
int format_field(int left, int zero, int width, int precision, char conversion, double value)
{
    char format[40];
    snprintf(format, sizeof format, "%%%s%s%d.%d%c", left ? "-" : "", zero ? "0" : "", width, precision,
             conversion);
    int n = __mingw_snprintf(g_result, sizeof g_result, format, value);
    return n < 0 ? (int)sizeof g_result : n;
}

void use_decimal_separator(char decimal)
{
    char *dot = strchr(g_result, '.');
    if (dot)
        *dot = decimal;
}

/* Separators before every third digit left of the decimal separator, each taking
 * one fill blank, so the field keeps its width; stops when the blanks run out. */
void group_digits(int left, char separator)
{
    const size_t len = strlen(g_result);
    const size_t begin = strspn(g_result, " ");
    size_t end = begin; /* the decimal separator or the end of the digits */
    while (g_result[end] >= '0' && g_result[end] <= '9')
        end++;
    size_t tail = len;
    while (tail > end && g_result[tail - 1] == ' ')
        tail--;
    const size_t blanks = left ? len - tail : begin;
    const size_t digits = end - begin;
    size_t count = digits > 0 ? (digits - 1) / 3 : 0;
    if (count > blanks)
        count = blanks;
    if (count == 0)
        return;

    char grouped[NUMBER_FORMAT_SIZE];
    size_t at = sizeof grouped - 1; /* built from the right */
    grouped[at] = '\0';
    at -= tail - end;
    memcpy(grouped + at, g_result + end, tail - end);
    for (size_t i = 0, placed = 0; i < digits; i++) {
        if (i > 0 && i % 3 == 0 && placed < count) {
            grouped[--at] = separator;
            placed++;
        }
        grouped[--at] = g_result[end - 1 - i];
    }
    const int fill = (int)(blanks - count);
    if (left)
        snprintf(g_result, sizeof g_result, "%s%*s", grouped + at, fill, "");
    else
        snprintf(g_result, sizeof g_result, "%*s%s", fill, "", grouped + at);
}

/* A locale without leading zeros shows "0.5" as ".5", in the same field width. */
const char *drop_leading_zero(int left, char decimal)
{
    char *first = g_result + strspn(g_result, " ");
    if (first[0] != '0' || first[1] != decimal)
        return g_result;
    first[0] = ' ';
    if (!left)
        return g_result;
    size_t len = strlen(g_result);
    if (len + 1 < sizeof g_result) {
        g_result[len] = ' ';
        g_result[len + 1] = '\0';
    }
    return g_result + 1;
}

} // namespace

extern "C" {

char locale_char(int item)
{
    char text[20];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, (LCTYPE)item, text, (int)sizeof text) == 0) {
        errno = (int)GetLastError();
        return 0;
    }
    return text[0];
}

int locale_number(int item)
{
    char text[6];
    int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, (LCTYPE)item, text, (int)sizeof text);
    if (n == 0) {
        errno = (int)GetLastError();
        return 0;
    }
    int value = 0;
    for (int i = 0; i < n - 1 && text[i] >= '0' && text[i] <= '9'; i++)
        value = value * 10 + (text[i] - '0');
    return value;
}

const char *number_format_sep(char align, char pad, char separator, int width, int precision,
                              const float *value)
{
    if (!value || width < 0 || width >= NUMBER_FORMAT_SIZE || precision < 0) {
        errno = EINVAL;
        return NULL;
    }
    const LocaleCache &locale = user_locale();
    const int left = align == '-', zero = pad == '0';
    const double v = *value;

    if (format_field(left, zero, width, precision, 'f', v) > width) {
        /* A precision at or above the width can never fit the exponent form. */
        for (int p = precision < width ? precision : width; p >= 0; p--)
            if (format_field(left, zero, width, p, 'E', v) <= width)
                break;
        use_decimal_separator(locale.decimal);
        return g_result;
    }
    use_decimal_separator(locale.decimal);
    if (zero)
        return g_result;
    if (v > 999 && separator != 0 && locale.grouping != '0')
        group_digits(left, separator);
    if (v < 1 && locale_number(LOCALE_ILZERO) == 0)
        return drop_leading_zero(left, locale.decimal);
    return g_result;
}

const char *number_format(char align, char pad, int width, int precision, const float *value)
{
    return number_format_sep(align, pad, user_locale().thousands, width, precision, value);
}

const char *number_format_locale(char align, char pad, int width, const float *value)
{
    int precision = user_locale().digits;
    if (width < precision + 3)
        precision = width < 3 ? 0 : width - 3;
    return number_format(align, pad, width, precision, value);
}

} // extern "C"
