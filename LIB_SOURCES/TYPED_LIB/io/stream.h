/* stream: streams over caller callbacks (funopen) that any code taking a FILE pointer
 * can use, and the stdio entry points that tell them from the C runtime's own FILEs.
 *
 * Each funopen stream is a buffered stream of the library's engine (stream_engine.h)
 * paired with a proxy FILE of the C runtime, opened on a duplicate of one descriptor
 * of the null device; no data passes through the proxy. The stdio wrappers below send
 * a call to the stream when its FILE is a proxy and to the C runtime otherwise. They
 * have internal names: the library's own sources get the standard names mapped onto
 * them by stdio_map.h, so the runtime's own calls are never captured. The filter
 * streams (filter.cpp) are built on funopen. */
#ifndef TYPED_LIB_STREAM_H
#define TYPED_LIB_STREAM_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "stream_engine.h"
#include "stream_format.h"

FILE *funopen(const void *cookie, stream_read_t *readfn, stream_write_t *writefn, stream_seek_t *seekfn,
              stream_close_t *closefn);
/* The cookie of a funopen stream; NULL for any other FILE. */
void *stream_cookie(FILE *fp);
/* Closes a descriptor; a number the C runtime holds no file for is closed as a socket. */
int fd_close(int fd);
/* Sets the end of the file to length, keeping the current position: 0 or -1. */
int fd_truncate(int fd, int64_t length);

void stream_clearerr(FILE *fp);
void stream_clearerr_unlocked(FILE *fp);
int stream_fclose(FILE *fp);
int stream_fcloseall(void);
int stream_feof(FILE *fp);
int stream_feof_unlocked(FILE *fp);
int stream_ferror(FILE *fp);
int stream_ferror_unlocked(FILE *fp);
int stream_fflush(FILE *fp);
int stream_fgetc(FILE *fp);
char *stream_fgetln(FILE *fp, size_t *len);
int stream_fgetpos(FILE *fp, fpos_t *pos);
char *stream_fgets(char *buf, int n, FILE *fp);
int stream_fileno(FILE *fp);
void stream_flockfile(FILE *fp);
FILE *stream_fopen(const char *path, const char *mode);
int stream_fprintf(FILE *fp, const char *fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
int stream_fpurge(FILE *fp);
int stream_fputc(int c, FILE *fp);
int stream_fputs(const char *text, FILE *fp);
size_t stream_fread(void *buf, size_t size, size_t count, FILE *fp);
FILE *stream_freopen(const char *path, const char *mode, FILE *fp);
int stream_fscanf(FILE *fp, const char *fmt, ...);
int stream_fseek(FILE *fp, long offset, int whence);
int stream_fseeko(FILE *fp, int64_t offset, int whence);
int stream_fsetpos(FILE *fp, const fpos_t *pos);
long stream_ftell(FILE *fp);
int stream_ftrylockfile(FILE *fp);
void stream_funlockfile(FILE *fp);
size_t stream_fwrite(const void *buf, size_t size, size_t count, FILE *fp);
int stream_getc(FILE *fp);
int stream_getc_unlocked(FILE *fp);
int stream_getw(FILE *fp);
int stream_putc(int c, FILE *fp);
int stream_putc_unlocked(int c, FILE *fp);
int stream_putw(int w, FILE *fp);
void stream_rewind(FILE *fp);
void stream_setbuf(FILE *fp, char *buf);
void stream_setbuffer(FILE *fp, char *buf, int size);
void stream_setlinebuf(FILE *fp);
int stream_setvbuf(FILE *fp, char *buf, int mode, size_t size);
int stream_ungetc(int c, FILE *fp);
int stream_vfprintf(FILE *fp, const char *fmt, va_list args);
int stream_vfscanf(FILE *fp, const char *fmt, va_list args);

#endif
