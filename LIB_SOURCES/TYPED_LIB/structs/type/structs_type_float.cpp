/* structs_type_float: floating-point text forms; see structs_type_float.h. */
#include "structs_type_float.h"

#include <ctype.h>
#include <errno.h>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

// Implements comparison, text output and checked text input for float and double with one set of
// functions. The flag in args[0], 0 here and 1 for the double descriptor, decides how each
// function reads or writes the data pointer. Input is always parsed as a double first and then
// narrowed for float after a range check.
const struct structs_type structs_type_float = STRUCTS_FLOAT_TYPE("float", sizeof(float), 0);
const struct structs_type structs_type_double = STRUCTS_FLOAT_TYPE("double", sizeof(double), 1);

/* Smallest magnitude a float takes without underflow: 0x1.000004p-127. */
#define FLOAT_SMALLEST 5.877473155409902e-39

// Numeric comparison makes -0 equal to +0 and a NaN unequal even to itself.
int structs_float_equal(const struct structs_type *type, const void *data1, const void *data2)
{
    if (type->args[0].u != 0)
        return *(const double *)data1 == *(const double *)data2;
    return *(const float *)data1 == *(const float *)data2;
}

char *structs_float_ascify(const struct structs_type *type, const char *mtype, const void *data)
{
    double v = type->args[0].u != 0 ? *(const double *)data : (double)*(const float *)data;
    char buf[32];
    // Sixteen significant digits apply to the widened value too, so a float holding 0.1 shows as
    // 0.1000000014901161.
    snprintf(buf, sizeof(buf), "%.16g", v);
    return typed_mem_strdup(mtype, buf);
}

static int refuse(char *ebuf, size_t emax, const char *text)
{
    structs_message(ebuf, emax, text);
    errno = EINVAL;
    return -1;
}

int structs_float_binify(const struct structs_type *type, const char *ascii, void *data, char *ebuf, size_t emax)
{
    char *end;
    errno = 0;
    double v = strtod(ascii, &end);
    bool range = errno == ERANGE;
    const char *rest = end;
    while (isspace((unsigned char)*rest))
        rest++;
    if (end == ascii || *rest != '\0')
        return refuse(ebuf, emax, "invalid floating point value");
    // ERANGE alone is not refused: a result that is tiny but not zero passes here.
    if (range && v == 0)
        return refuse(ebuf, emax, "floating point value underflow");
    if (range && isinf(v))
        return refuse(ebuf, emax, "floating point value overflow");
    if (type->args[0].u != 0) {
        *(double *)data = v;
        return 0;
    }
    if (v == 0) {
        *(float *)data = 0.0f; /* -0 is kept as +0 */
        return 0;
    }
    // Zero was handled above, so this catches only nonzero values: 1e-39 is refused, 1e-38 is
    // stored.
    if (fabs(v) < FLOAT_SMALLEST)
        return refuse(ebuf, emax, "floating point value underflow");
    // The text "inf" sets no ERANGE and so passes the earlier check, but is refused here for
    // float.
    if (fabs(v) > FLT_MAX)
        return refuse(ebuf, emax, "floating point value overflow");
    *(float *)data = (float)v;
    return 0;
}
