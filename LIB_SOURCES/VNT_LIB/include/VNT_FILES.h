/* VNT_FILES: the checked file operations of the configuration readers and the saved
 * values: bounded path joining, opens that share read, write and delete (the
 * configuration tool may hold or replace the files meanwhile), reads and writes that
 * must deliver their full count.
 *
 * Every failure returns -1 (or INVALID_HANDLE_VALUE) with errno and the thread's
 * last error set to the same system error code, never a stale or zero one: a read
 * that meets the end of the file early fails with ERROR_HANDLE_EOF (38). */
#ifndef VNT_FILES_H
#define VNT_FILES_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_PATH_SIZE MAX_PATH

/* errno and the last error := code (ERROR_GEN_FAILURE for 0); returns -1. */
int file_fail(DWORD code);
/* The same with the thread's last error (as the failed call left it). */
int file_fail_last(void);
/* "dir\name" into out: 0, or -1 (ERROR_FILENAME_EXCED_RANGE) when it does not fit. */
int file_join(char *out, size_t out_size, const char *dir, const char *name);
/* The current directory (at most size - 1 characters): 0 / -1. */
int file_current_dir(char *out, size_t size);
/* 1 when path names an existing file (not a directory). */
int file_exists(const char *path);
/* Opens for reading with the given disposition (OPEN_EXISTING, or OPEN_ALWAYS which
 * creates a missing file with the shared security attributes). */
HANDLE file_open_read(const char *path, DWORD disposition);
/* file_open_read of "dir\name". */
HANDLE file_open_in(const char *dir, const char *name, DWORD disposition);
/* The file's size: 0 / -1. */
int file_size(HANDLE file, int64_t *size);
/* Up to n bytes from offset into buffer: the count read (less at the end), or -1. */
int file_read_upto(HANDLE file, void *buffer, DWORD n, int64_t offset);
/* Exactly n bytes from offset: 0, or -1 (ERROR_HANDLE_EOF when the file holds fewer). */
int file_read_exact(HANDLE file, void *buffer, DWORD n, int64_t offset);
/* Exactly n bytes at offset: 0 / -1. */
int file_write_exact(HANDLE file, const void *buffer, DWORD n, int64_t offset);
/* CloseHandle of an open handle; the variable is set to INVALID_HANDLE_VALUE. */
void file_close(HANDLE *file);

#ifdef __cplusplus
}
#endif

#endif
