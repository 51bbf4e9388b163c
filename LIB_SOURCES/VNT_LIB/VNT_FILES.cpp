/* VNT_FILES: checked file reads and writes for the configuration readers and the
 * saved values files. Positions are 64-bit and given with each call, so no caller
 * depends on where an earlier call left the file pointer. */
#include "VNT_FILES.h"

#include "VNT_SYSTEM.h"

#include <errno.h>
#include <stdio.h>

extern "C" {

// Puts the same code in errno and in the thread's last error, and returns -1 so that a caller can
// fail in a single return statement.
int file_fail(DWORD code)
{
    // A zero code would leave errno saying that nothing went wrong beside a -1 result.
    if (code == 0)
        code = ERROR_GEN_FAILURE;
    errno = (int)code;
    SetLastError(code);
    return -1;
}

// Call it straight after the failed system call, since another call in between may replace the
// last error.
int file_fail_last(void)
{
    return file_fail(GetLastError());
}

int file_join(char *out, size_t out_size, const char *dir, const char *name)
{
    int n = snprintf(out, out_size, "%s\\%s", dir, name);
    // snprintf returns the length it needed without the terminator, so 260 characters for a
    // 260-byte buffer already fail. The cut path is emptied because it could name another file.
    if (n < 0 || (size_t)n >= out_size) {
        if (out_size)
            out[0] = '\0';
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    }
    return 0;
}

int file_current_dir(char *out, size_t size)
{
    DWORD n = GetCurrentDirectoryA((DWORD)size, out);
    if (n == 0)
        return file_fail_last();
    // When the buffer is too small the call returns the size it needs, terminator included; on
    // success the length is always below size.
    if (n >= size)
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
}

int file_exists(const char *path)
{
    DWORD a = GetFileAttributesA(path);
    // A path whose attributes cannot be read, for whatever reason, counts as absent.
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE file_open_read(const char *path, DWORD disposition)
{
    /* A file made here is one other server processes must open too. */
    SECURITY_ATTRIBUTES *sa = disposition == OPEN_EXISTING ? NULL : sys_security_attributes();
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa,
                           disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE)
        file_fail_last();
    return f;
}

HANDLE file_open_in(const char *dir, const char *name, DWORD disposition)
{
    char path[FILE_PATH_SIZE];
    if (file_join(path, sizeof path, dir, name) < 0)
        return INVALID_HANDLE_VALUE;
    return file_open_read(path, disposition);
}

int file_size(HANDLE file, int64_t *size)
{
    LARGE_INTEGER s;
    if (!GetFileSizeEx(file, &s))
        return file_fail_last();
    *size = s.QuadPart;
    return 0;
}

static int seek(HANDLE file, int64_t offset)
{
    LARGE_INTEGER at;
    at.QuadPart = offset;
    if (offset < 0)
        return file_fail(ERROR_NEGATIVE_SEEK);
    if (!SetFilePointerEx(file, at, NULL, FILE_BEGIN))
        return file_fail_last();
    return 0;
}

int file_read_upto(HANDLE file, void *buffer, DWORD n, int64_t offset)
{
    if (seek(file, offset) < 0)
        return -1;
    DWORD total = 0;
    // One ReadFile may deliver less than asked: for n = 100, a first read of 60 leaves 40 to fetch
    // at buffer + 60.
    while (total < n) {
        DWORD got = 0;
        if (!ReadFile(file, (char *)buffer + total, n - total, &got, NULL))
            return file_fail_last();
        if (got == 0)
            break; /* the end of the file */
        total += got;
    }
    return (int)total;
}

int file_read_exact(HANDLE file, void *buffer, DWORD n, int64_t offset)
{
    int got = file_read_upto(file, buffer, n, offset);
    if (got < 0)
        return -1;
    // Bytes read before the early end stay in the buffer, though the call fails.
    if ((DWORD)got < n)
        return file_fail(ERROR_HANDLE_EOF);
    return 0;
}

int file_write_exact(HANDLE file, const void *buffer, DWORD n, int64_t offset)
{
    if (seek(file, offset) < 0)
        return -1;
    DWORD total = 0;
    while (total < n) {
        DWORD put = 0;
        if (!WriteFile(file, (const char *)buffer + total, n - total, &put, NULL))
            return file_fail_last();
        // A successful write of zero bytes would otherwise repeat this loop forever.
        if (put == 0)
            return file_fail(ERROR_WRITE_FAULT);
        total += put;
    }
    return 0;
}

// Resetting the caller's handle makes a second close harmless, and history_open relies on that
// value to see that its file is closed.
void file_close(HANDLE *file)
{
    if (*file != INVALID_HANDLE_VALUE) {
        CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
    }
}

} // extern "C"
