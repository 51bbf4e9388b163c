/* Reading numbers and texts out of the instrument's replies.
 *
 * A reply is outside input: these readers accept only the forms the command sets
 * expect and fail with errno DEV_EPARSE on anything else, so that a garbled reply,
 * or the reply of another query, is never taken for a value. Called by the
 * command sets (dev_ai, dev_ao, dev_loops, dev_dio).
 *
 * Number forms: an integer is [+-]digits; a decimal number has a decimal point
 * or an exponent ([+-]digits[.digits][e[+-]digits], or starting with the point).
 * Neither "nan" nor "inf" is a number, and a value that does not fit its type is
 * refused rather than cut. A number ends at the end of the reply, at white space
 * (CR and LF included) or at a ','. */
#ifndef CRYVA_REPLY_PARSE_H
#define CRYVA_REPLY_PARSE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* errno of a reply that does not read as what its query asks for. */
#define DEV_EPARSE 13

/* The reply's first value as an integer (its form must be an integer). */
int reply_int(const char *reply, int *value);
/* The reply's first value as a float; its form must be a decimal number, so an
 * integer reply (a status word, say) is refused. */
int reply_float(const char *reply, float *value);

/* Reads the reply by a format of "%d" (an integer), "%f" (any number form, as the
 * instrument writes whole numbers in some float fields), "%*d" (an integer that is
 * skipped), white space (any white space, also none) and other characters (that
 * character). Returns the number of values stored, like sscanf, and stops at the
 * first mismatch; the caller decides how many it needs. */
int reply_scan(const char *reply, const char *format, ...);

/* A part of a reply that goes back to the instrument inside a command: the text
 * from `begin` up to `end` (or the first CR or LF before it), copied into out of
 * `size` bytes. Refused (-1, errno DEV_EPARSE) when it is empty, longer than
 * out holds, or holds a character that is not printable or a ';' (which would
 * start another command). */
int reply_echo_text(const char *begin, const char *end, char *out, size_t size);

/* The position of the n-th ',' (n from 1) in the reply, or null. */
const char *reply_comma(const char *reply, int n);

#ifdef __cplusplus
}
#endif

#endif
