/* lib_assert: the typed-structure library's check of broken invariants.
 *
 * The build defines NDEBUG, which would silence the standard assert; an invariant
 * of these containers and of the allocator guards memory that callers trust, so a
 * broken one must stop the process whatever the build. Used by every module of the
 * library. The line names the expression, the source file and the line. */
#ifndef TYPED_LIB_ASSERT_H
#define TYPED_LIB_ASSERT_H

/* Prints the line on the standard error stream and aborts; never returns. */
[[noreturn]] void lib_assert_fail(const char *expr, const char *file, int line);

#define LIB_ASSERT(expr) ((expr) ? (void)0 : lib_assert_fail(#expr, __FILE__, __LINE__))

#endif
