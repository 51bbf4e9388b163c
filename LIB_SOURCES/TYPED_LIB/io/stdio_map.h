/* stdio_map: private to the library's own sources. Maps the standard stdio names onto
 * the stream layer's wrappers, so that the library's code works on funopen streams and
 * on the C runtime's FILEs alike. Included after <stdio.h>, never by callers of the
 * library: mingw-w64 defines some of these names inline, and overriding them at link
 * time would capture the runtime's own calls as well. */
#ifndef TYPED_LIB_STDIO_MAP_H
#define TYPED_LIB_STDIO_MAP_H

#include <stdio.h>

#include "stream.h"

#undef clearerr
#undef fclose
#undef feof
#undef ferror
#undef fflush
#undef fgetc
#undef fgets
#undef fileno
#undef fprintf
#undef fputc
#undef fputs
#undef fread
#undef fwrite
#undef getc
#undef putc
#undef ungetc
#undef vfprintf
#define clearerr stream_clearerr
#define fclose stream_fclose
#define feof stream_feof
#define ferror stream_ferror
#define fflush stream_fflush
#define fgetc stream_fgetc
#define fgetln stream_fgetln
#define fgets stream_fgets
#define fileno stream_fileno
#define fprintf stream_fprintf
#define fputc stream_fputc
#define fputs stream_fputs
#define fread stream_fread
#define fseek stream_fseek
#define ftell stream_ftell
#define fwrite stream_fwrite
#define getc stream_getc
#define putc stream_putc
#define setvbuf stream_setvbuf
#define ungetc stream_ungetc
#define vfprintf stream_vfprintf
#define vasprintf stream_vasprintf

#endif
