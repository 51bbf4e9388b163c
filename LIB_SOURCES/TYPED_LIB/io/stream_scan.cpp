/* stream_scan: formatted input of the stream engine (the scanf family on a funopen
 * stream). Conversions d i u o x X p, f e g E G a, s c [set], n and %, with assignment
 * suppression, widths and the length modifiers hh h l ll L j z t. Characters are taken
 * one by one from the engine and the one that ends a conversion is pushed back. */
#include "stream_engine.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The count is net of characters given back, which is the value that %n stores.
struct scanner {
    struct stream_engine *s;
    long consumed;
};

int next(scanner *sc)
{
    int c = engine_getc(sc->s);
    if (c != EOF)
        sc->consumed++;
    return c;
}

// Taking EOF as a no-op lets the collectors hand back their lookahead without testing it first.
void back(scanner *sc, int c)
{
    if (c != EOF) {
        engine_ungetc(sc->s, c);
        sc->consumed--;
    }
}

void skip_space(scanner *sc)
{
    int c;
    while ((c = next(sc)) != EOF && isspace(c))
        ;
    back(sc, c);
}

enum length { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_BIG_L, LEN_J, LEN_Z, LEN_T };

// Unsigned conversions and %n are stored through here as well, since the signed and unsigned types
// of one length have the same size. The value is cut to the target: 300 stored with hh becomes 44.
void store_signed(void *p, enum length len, long long v)
{
    switch (len) {
    case LEN_HH: *(signed char *)p = (signed char)v; break;
    case LEN_H: *(short *)p = (short)v; break;
    // On Windows long has 32 bits, so it cannot share the 64-bit case below.
    case LEN_L: *(long *)p = (long)v; break;
    case LEN_LL: case LEN_J: *(long long *)p = v; break;
    case LEN_Z: case LEN_T: *(ptrdiff_t *)p = (ptrdiff_t)v; break;
    default: *(int *)p = (int)v; break;
    }
}

bool digit_of_base(int c, int base)
{
    if (base == 8)
        return c >= '0' && c <= '7';
    if (base == 10)
        return isdigit(c) != 0;
    return isxdigit(c) != 0;
}

/* Collects the text of an integer of the given base (0: automatic) into buf. */
size_t scan_integer(scanner *sc, char *buf, size_t max, int base)
{
    size_t n = 0;
    int c = next(sc);
    // The sign takes up one character of the field width.
    if ((c == '+' || c == '-') && n < max) {
        buf[n++] = (char)c;
        c = next(sc);
    }
    // The prefix decides an automatic base: 0x1F is read as hexadecimal, 017 as octal and 17 as
    // decimal. The prefix stays in buf because strtoll and strtoull accept it for bases 0 and 16.
    if ((base == 0 || base == 16) && c == '0' && n < max) {
        buf[n++] = (char)c;
        c = next(sc);
        if ((c == 'x' || c == 'X') && n < max) {
            buf[n++] = (char)c;
            c = next(sc);
            base = 16;
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0)
        base = 10;
    while (c != EOF && n < max && digit_of_base(c, base)) {
        buf[n++] = (char)c;
        c = next(sc);
    }
    // Whichever way the loop ends, c holds one character that is not in buf, so exactly that one
    // goes back.
    back(sc, c);
    // The NUL may land at buf[max], so the buffer must be one byte larger than max.
    buf[n] = '\0';
    return n;
}

// Gathers only text of a decimal number's shape and leaves its value to strtod. From 1.5e-3x it
// collects 1.5e-3 and gives back the x.
size_t scan_float(scanner *sc, char *buf, size_t max)
{
    size_t n = 0;
    int c = next(sc);
    if ((c == '+' || c == '-') && n < max) {
        buf[n++] = (char)c;
        c = next(sc);
    }
    bool digits = false, dot = false, exp = false;
    while (c != EOF && n < max) {
        if (isdigit(c)) {
            digits = true;
        } else if (c == '.' && !dot && !exp) {
            // One dot is accepted, and none after the exponent has begun.
            dot = true;
        } else if ((c == 'e' || c == 'E') && digits && !exp) {
            exp = true;
            buf[n++] = (char)c;
            c = next(sc);
            if ((c == '+' || c == '-') && n < max) {
                buf[n++] = (char)c;
                c = next(sc);
            }
            // The character after the exponent and its sign is already in c, so it goes through
            // the loop's tests instead of being stored here.
            continue;
        } else {
            break;
        }
        buf[n++] = (char)c;
        c = next(sc);
    }
    back(sc, c);
    buf[n] = '\0';
    // Text without a digit, such as a lone dot or sign, is no number and is reported as 0.
    return digits ? n : 0;
}

} // namespace

// Returns the number of values stored, or EOF when the input ends before anything was matched. A
// mismatch ends the scan with the count so far.
int engine_vscanf(struct stream_engine *s, const char *fmt, va_list args)
{
    scanner sc = {s, 0};
    int assigned = 0;
    bool any_input = false;
    for (const char *f = fmt; *f != '\0'; f++) {
        // White space in the format matches any run of it in the input, including none.
        if (isspace((unsigned char)*f)) {
            skip_space(&sc);
            continue;
        }
        // For %% the pointer moves to the second percent sign, which is then compared like an
        // ordinary character.
        if (*f != '%' || f[1] == '%') {
            if (*f == '%')
                f++;
            int c = next(&sc);
            if (c == EOF)
                return any_input || assigned > 0 ? assigned : EOF;
            any_input = true;
            if (c != (unsigned char)*f) {
                back(&sc, c);
                return assigned;
            }
            continue;
        }
        f++;
        bool suppress = false;
        if (*f == '*') {
            suppress = true;
            f++;
        }
        size_t width = 0;
        while (isdigit((unsigned char)*f))
            width = width * 10 + (size_t)(*f++ - '0');
        enum length len = LEN_NONE;
        // The two-letter modifiers are tested first; otherwise the second h of hh would be taken
        // for the conversion.
        if (f[0] == 'h' && f[1] == 'h') { len = LEN_HH; f += 2; }
        else if (f[0] == 'l' && f[1] == 'l') { len = LEN_LL; f += 2; }
        else if (*f == 'h') { len = LEN_H; f++; }
        else if (*f == 'l') { len = LEN_L; f++; }
        else if (*f == 'L') { len = LEN_BIG_L; f++; }
        else if (*f == 'j') { len = LEN_J; f++; }
        else if (*f == 'z') { len = LEN_Z; f++; }
        else if (*f == 't') { len = LEN_T; f++; }
        char conv = *f;
        if (conv == '\0')
            break;
        // %n reads no input and is not counted as an assignment, so it is handled before the
        // end-of-input test and works at the end of the data.
        if (conv == 'n') {
            if (!suppress)
                store_signed(va_arg(args, void *), len, sc.consumed);
            continue;
        }
        // For c and [ white space is data, so it is not skipped.
        if (conv != 'c' && conv != '[')
            skip_space(&sc);
        // Looking one character ahead tells the end of input, which may return EOF, from a
        // mismatch, which returns the count.
        int peek = next(&sc);
        if (peek == EOF)
            return any_input || assigned > 0 ? assigned : EOF;
        back(&sc, peek);
        any_input = true;
        char buf[512];
        // Numbers are limited to 511 characters so that the NUL fits. A width of 5 gives 5, and no
        // width gives 511.
        size_t max = width != 0 && width < sizeof(buf) - 1 ? width : sizeof(buf) - 1;
        switch (conv) {
        case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'p': {
            int base = conv == 'd' || conv == 'u' ? 10 : conv == 'i' ? 0 : conv == 'o' ? 8 : 16;
            if (scan_integer(&sc, buf, max, base) == 0 || strcmp(buf, "-") == 0 || strcmp(buf, "+") == 0)
                return assigned;
            // A suppressed conversion consumes its text but takes no argument and is not counted.
            if (suppress)
                break;
            if (conv == 'p') {
                *va_arg(args, void **) = (void *)(uintptr_t)strtoull(buf, NULL, 16);
            } else {
                // Unsigned text has its own parser because values above the signed 64-bit maximum
                // would be clamped by strtoll; the cast keeps their bits.
                long long v = conv == 'd' || conv == 'i' ? strtoll(buf, NULL, base)
                                                         : (long long)strtoull(buf, NULL, base);
                store_signed(va_arg(args, void *), len, v);
            }
            assigned++;
            break;
        }
        case 'f': case 'e': case 'g': case 'E': case 'G': case 'a': {
            if (scan_float(&sc, buf, max) == 0)
                return assigned;
            if (suppress)
                break;
            double v = strtod(buf, NULL);
            // The modifier selects the size of the target: float by default, double for l and long
            // double for L.
            if (len == LEN_L)
                *va_arg(args, double *) = v;
            else if (len == LEN_BIG_L)
                *va_arg(args, long double *) = v;
            else
                *va_arg(args, float *) = (float)v;
            assigned++;
            break;
        }
        case 's': case 'c': case '[': {
            bool set[256] = {false};
            bool negate = false;
            if (conv == '[') {
                f++;
                if (*f == '^') {
                    negate = true;
                    f++;
                }
                // A closing bracket right at the start is a member of the set, so []a] accepts
                // both ] and a.
                if (*f == ']')
                    set[(unsigned char)*f++] = true;
                for (; *f != '\0' && *f != ']'; f++) {
                    // A hyphen makes a range only between two characters; just before the closing
                    // bracket it stands for itself. The loop variable is an int so that a range
                    // ending at 255 can finish.
                    if (f[1] == '-' && f[2] != ']' && f[2] != '\0') {
                        for (int ch = (unsigned char)f[0]; ch <= (unsigned char)f[2]; ch++)
                            set[ch] = true;
                        f += 2;
                    } else {
                        set[(unsigned char)*f] = true;
                    }
                }
                if (*f == '\0')
                    return assigned;
            }
            // Without a width, c takes one character while s and [ run until a character does not
            // fit. The caller's array must have room for the match, plus the NUL for s and [.
            size_t limit = width != 0 ? width : conv == 'c' ? 1 : (size_t)-1;
            char *out = suppress ? NULL : va_arg(args, char *);
            size_t n = 0;
            int c;
            // The limit is tested before reading, so no character beyond the width is taken from
            // the stream.
            while (n < limit && (c = next(&sc)) != EOF) {
                bool take = conv == 'c' || (conv == 's' ? !isspace(c) : set[c] != negate);
                if (!take) {
                    back(&sc, c);
                    break;
                }
                if (out != NULL)
                    out[n] = (char)c;
                n++;
            }
            if (n == 0 || (conv == 'c' && n < limit && n == 0))
                return assigned;
            if (out != NULL) {
                // %c stores bare characters, with no NUL after them.
                if (conv != 'c')
                    out[n] = '\0';
                assigned++;
            }
            break;
        }
        default:
            return assigned;
        }
    }
    return assigned;
}
