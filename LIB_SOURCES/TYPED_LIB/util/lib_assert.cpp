/* lib_assert: the one place where a broken invariant stops the process. */
#include "lib_assert.h"

#include <stdio.h>
#include <stdlib.h>

void lib_assert_fail(const char *expr, const char *file, int line)
{
    fprintf(stderr, "assertion \"%s\" failed: file \"%s\", line %d\n", expr, file, line);
    fflush(stderr);
    abort();
}
