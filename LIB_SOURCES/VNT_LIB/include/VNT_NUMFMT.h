/* VNT_NUMFMT: locale-aware formatting of a float into a text of a given field width
 * for display (fixed point with the user's decimal separator and digit grouping, an
 * exponent form when fixed point does not fit, the user's choice about a leading
 * zero), and two small readers of the user's locale settings.
 *
 * Called by the server commands and whatever shows a value in a fixed-width field.
 * The result is one shared static buffer of NUMBER_FORMAT_SIZE bytes that every
 * call overwrites: use or copy it at once. A width of NUMBER_FORMAT_SIZE or more,
 * a negative width or precision, or a null value is refused: null with errno 22. */
#ifndef VNT_NUMFMT_H
#define VNT_NUMFMT_H

#ifdef __cplusplus
extern "C" {
#endif

#define NUMBER_FORMAT_SIZE 1000 /* the result buffer; widths must stay below it */

/* align '-': left-aligned (blanks after), anything else right-aligned.
 * pad '0': zeros instead of blanks (and then no grouping or leading-zero rule). */

/* With the locale's number of fractional digits, fewer when the width is short. */
const char *number_format_locale(char align, char pad, int width, const float *value);
/* With the locale's thousands separator. */
const char *number_format(char align, char pad, int width, int precision, const float *value);
/* separator 0: no grouping. */
const char *number_format_sep(char align, char pad, char separator, int width, int precision,
                              const float *value);

/* The first character of the user's locale text for item (a LOCALE_ constant); 0
 * when there is none. */
char locale_char(int item);
/* The decimal value of the user's locale text for item; 0 when it cannot be read. */
int locale_number(int item);

#ifdef __cplusplus
}
#endif

#endif
