/* stream: funopen, the proxy tables and the stdio wrappers; see stream.h.
 *
 * Every wrapper looks its FILE up in "funopen.files"; a stream gets the engine's
 * operation under the stream's lock (the _unlocked variants take none), any other FILE
 * the C runtime's function. The tables and the null-device descriptor are made at the
 * first funopen and kept for the life of the process; that first call must not race
 * with another, and streams are created and closed by one thread at a time. */
#include "stream.h"

#include <winsock2.h>
#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "ghash.h"
#include "typed_mem.h"

// Gives callback streams the type FILE * by pairing a stream engine with a proxy, a genuine
// runtime FILE open on the null device. The proxy carries no data: its address is the key under
// which a wrapper finds the pair and so chooses between the engine and the runtime. funopen builds
// the pair and enters it in both tables, and close_stream takes it out again before the proxy is
// closed or reused. The plain stdio names used here must stay the runtime's own, because mapped
// names would make the wrappers call themselves.
#define FILEPD_MTYPE "funopen.filepd"
#define LOCAL_FORMAT 212 /* short output is formatted on the stack */

/* The stream lock: recursive for its owning thread. */
struct stream_lock {
    // Held from the first lock of a thread to its last unlock; count tracks the nested calls in
    // between.
    pthread_mutex_t mutex;
    DWORD owner; /* 0: none */
    unsigned count;
};

/* The pair {proxy, stream}, with the stream itself. */
struct filepd {
    // The proxy, and the key of the pair in "funopen.files"; it must not change while the pair is
    // in the table.
    FILE *fp;
    struct stream_engine engine;
    struct stream_lock lock;
};

static struct ghash *files;   /* by proxy FILE */
static struct ghash *filepds; /* by stream */
static int null_fd = -1;

// The division drops the low address bits, which alignment makes equal for all entries.
static uint32_t files_hash(struct ghash *, const void *item)
{
    return (uint32_t)((uintptr_t)((const struct filepd *)item)->fp / 4);
}

static int files_equal(struct ghash *, const void *a, const void *b)
{
    return ((const struct filepd *)a)->fp == ((const struct filepd *)b)->fp;
}

static uint32_t filepds_hash(struct ghash *, const void *item) { return (uint32_t)((uintptr_t)item / 4); }

// Before the first funopen there is no table, so any FILE counts as the runtime's. The key on the
// stack has only fp set, which is enough because files_hash and files_equal read nothing else.
static struct filepd *lookup(FILE *fp)
{
    if (files == NULL || fp == NULL)
        return NULL;
    struct filepd key;
    key.fp = fp;
    return (struct filepd *)ghash_get(files, &key);
}

// A thread can find its own id in owner only if it stored it there itself, so the test before the
// mutex recognises a nested call. This lets a caller hold stream_flockfile and still use the
// locking wrappers.
static void lock(struct filepd *pd)
{
    DWORD self = GetCurrentThreadId();
    if (pd->lock.owner == self) {
        pd->lock.count++;
        return;
    }
    pthread_mutex_lock(&pd->lock.mutex);
    pd->lock.owner = self;
    pd->lock.count = 1;
}

// Gives -1 instead of waiting when the mutex can't be had; a nested call by the owner succeeds and
// must be matched by one more unlock.
static int trylock(struct filepd *pd)
{
    DWORD self = GetCurrentThreadId();
    if (pd->lock.owner == self) {
        pd->lock.count++;
        return 0;
    }
    if (pthread_mutex_trylock(&pd->lock.mutex) != 0)
        return -1;
    pd->lock.owner = self;
    pd->lock.count = 1;
    return 0;
}

static void unlock(struct filepd *pd)
{
    // An unlock from a thread that doesn't hold the lock is ignored.
    if (pd->lock.owner != GetCurrentThreadId())
        return;
    if (--pd->lock.count == 0) {
        // The owner is cleared while the mutex is still held; afterwards it could wipe out the id
        // of the next owner.
        pd->lock.owner = 0;
        pthread_mutex_unlock(&pd->lock.mutex);
    }
}

// Tests the three resources one by one, so a call that failed halfway can be repeated and makes
// only what is still absent.
static int first_use(void)
{
    if (files == NULL &&
        (files = ghash_create(NULL, 0, 0, "funopen.files", files_hash, files_equal, NULL, NULL)) == NULL)
        return -1;
    if (filepds == NULL &&
        (filepds = ghash_create(NULL, 0, 0, "funopen.filepds", filepds_hash, NULL, NULL, NULL)) == NULL)
        return -1;
    if (null_fd == -1 && (null_fd = _open("NUL:", _O_RDWR | _O_BINARY)) == -1)
        return -1;
    return 0;
}

FILE *funopen(const void *cookie, stream_read_t *readfn, stream_write_t *writefn, stream_seek_t *seekfn,
              stream_close_t *closefn)
{
    if (readfn == NULL && writefn == NULL) {
        errno = EINVAL;
        return NULL;
    }
    // The callbacks given, not a mode string, decide whether the stream can be read, written or
    // both.
    int mode = (readfn != NULL ? ENGINE_READ : 0) | (writefn != NULL ? ENGINE_WRITE : 0);
    if (first_use() == -1)
        return NULL;
    // A duplicate per proxy, because closing the proxy closes its descriptor and null_fd must stay
    // open for later streams.
    int fd = _dup(null_fd);
    if (fd == -1)
        return NULL;
    FILE *fp = _fdopen(fd, "r+");
    if (fp == NULL) {
        int saved = errno;
        // Until _fdopen succeeds the descriptor has to be closed by itself; from then on fclose
        // releases it along with the FILE.
        fd_close(fd);
        errno = saved;
        return NULL;
    }
    struct filepd *pd = (struct filepd *)typed_mem_calloc(FILEPD_MTYPE, 1, sizeof(*pd));
    if (pd == NULL) {
        int saved = errno;
        fclose(fp);
        errno = saved;
        return NULL;
    }
    int r = pthread_mutex_init(&pd->lock.mutex, NULL);
    if (r != 0) {
        fclose(fp);
        typed_mem_free(FILEPD_MTYPE, pd);
        errno = r;
        return NULL;
    }
    pd->fp = fp;
    bool in_files = false;
    // in_files records whether the first entry was made, so that the cleanup removes just what was
    // added.
    if ((in_files = ghash_put(files, pd) != -1) == false || ghash_put(filepds, pd) == -1) {
        int saved = errno;
        fclose(fp);
        if (in_files)
            ghash_remove(files, pd);
        pthread_mutex_destroy(&pd->lock.mutex);
        typed_mem_free(FILEPD_MTYPE, pd);
        errno = saved;
        return NULL;
    }
    // Comes last because nothing after it can fail: the error paths above never have to close an
    // engine, and the close callback is not called when funopen returns NULL.
    engine_init(&pd->engine, mode, (void *)cookie, readfn, writefn, seekfn, closefn);
    return fp;
}

// NULL for a runtime FILE, but also for a stream that was opened with a NULL cookie.
void *stream_cookie(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    return pd != NULL ? pd->engine.cookie : NULL;
}

int fd_close(int fd)
{
    if (_get_osfhandle(fd) == -1) {
        /* Not a descriptor of the C runtime: a socket number. */
        if (closesocket((SOCKET)fd) == SOCKET_ERROR) {
            errno = EBADF;
            return -1;
        }
        return 0;
    }
    return _close(fd);
}

// SetEndOfFile cuts or extends the file at the current position, so the position is moved to
// length first and put back afterwards, after a failure too.
int fd_truncate(int fd, int64_t length)
{
    int64_t here = _lseeki64(fd, 0, SEEK_CUR);
    if (here == -1 || _lseeki64(fd, length, SEEK_SET) == -1)
        return -1;
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE || !SetEndOfFile(h)) {
        errno = EIO;
        _lseeki64(fd, here, SEEK_SET);
        return -1;
    }
    return _lseeki64(fd, here, SEEK_SET) == -1 ? -1 : 0;
}

/* ---- closing ---- */

/* Closes the stream of a pair and forgets the pair; the proxy stays open. */
static int close_stream(struct filepd *pd)
{
    // Taking the lock waits for an operation of another thread to finish. It is released again
    // before the mutex is destroyed.
    lock(pd);
    int r = engine_close(&pd->engine);
    unlock(pd);
    // Both removals need the pair intact, since the hash of "funopen.files" reads its fp, so they
    // come before the free.
    ghash_remove(files, pd);
    ghash_remove(filepds, pd);
    pthread_mutex_destroy(&pd->lock.mutex);
    typed_mem_free(FILEPD_MTYPE, pd);
    return r;
}

int stream_fclose(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd == NULL)
        return fclose(fp);
    // The pair goes before the proxy: the runtime may hand out the same FILE address again, and an
    // entry left behind would send that new file to a dead engine. The result is the engine's, as
    // the proxy has nothing to lose.
    int r = close_stream(pd);
    fclose(fp);
    return r;
}

// After this the former proxy is an ordinary runtime FILE on path, and since its pair is gone the
// wrappers pass it to the runtime.
FILE *stream_freopen(const char *path, const char *mode, FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd != NULL)
        close_stream(pd);
    return freopen(path, mode, fp);
}

/* Closes nothing: the engine keeps no list of its streams, and the runtime's own are
 * not the library's to close. */
int stream_fcloseall(void) { return 0; }

FILE *stream_fopen(const char *path, const char *mode) { return fopen(path, mode); }

/* ---- the wrappers: a stream under its lock, or the C runtime ---- */

#define ON_STREAM(fp, expr, otherwise)       \
    do {                                     \
        struct filepd *pd_ = lookup(fp);     \
        if (pd_ == NULL)                     \
            return (otherwise);              \
        lock(pd_);                           \
        struct stream_engine *s = &pd_->engine; \
        auto r_ = (expr);                    \
        unlock(pd_);                         \
        return r_;                           \
    } while (0)

// Returns from the enclosing function in both branches. The expression refers to the engine as s,
// and exactly one of the two expressions is evaluated. The caller has to keep other threads out,
// for example with stream_flockfile.
#define ON_STREAM_UNLOCKED(fp, expr, otherwise) \
    do {                                        \
        struct filepd *pd_ = lookup(fp);        \
        if (pd_ == NULL)                        \
            return (otherwise);                 \
        struct stream_engine *s = &pd_->engine; \
        return (expr);                          \
    } while (0)

static int clear_flags(struct stream_engine *s)
{
    s->eof = s->err = 0;
    return 0;
}

void stream_clearerr(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd == NULL) {
        clearerr(fp);
        return;
    }
    lock(pd);
    clear_flags(&pd->engine);
    unlock(pd);
}

void stream_clearerr_unlocked(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd == NULL)
        clearerr(fp);
    else
        clear_flags(&pd->engine);
}

int stream_feof(FILE *fp) { ON_STREAM(fp, s->eof, feof(fp)); }
int stream_feof_unlocked(FILE *fp) { ON_STREAM_UNLOCKED(fp, s->eof, feof(fp)); }
int stream_ferror(FILE *fp) { ON_STREAM(fp, s->err, ferror(fp)); }
int stream_ferror_unlocked(FILE *fp) { ON_STREAM_UNLOCKED(fp, s->err, ferror(fp)); }
int stream_fflush(FILE *fp) { ON_STREAM(fp, engine_flush(s), fflush(fp)); }
int stream_fgetc(FILE *fp) { ON_STREAM(fp, engine_getc(s), fgetc(fp)); }
int stream_getc(FILE *fp) { ON_STREAM(fp, engine_getc(s), getc(fp)); }
int stream_getc_unlocked(FILE *fp) { ON_STREAM_UNLOCKED(fp, engine_getc(s), getc(fp)); }
int stream_fputc(int c, FILE *fp) { ON_STREAM(fp, engine_putc(s, c), fputc(c, fp)); }
int stream_putc(int c, FILE *fp) { ON_STREAM(fp, engine_putc(s, c), putc(c, fp)); }
int stream_putc_unlocked(int c, FILE *fp) { ON_STREAM_UNLOCKED(fp, engine_putc(s, c), putc(c, fp)); }
int stream_fputs(const char *text, FILE *fp) { ON_STREAM(fp, engine_puts(s, text), fputs(text, fp)); }
int stream_ungetc(int c, FILE *fp) { ON_STREAM(fp, engine_ungetc(s, c), ungetc(c, fp)); }
char *stream_fgets(char *buf, int n, FILE *fp) { ON_STREAM(fp, engine_gets(s, buf, n), fgets(buf, n, fp)); }
// A stream reports -1 although its proxy has a descriptor: that one leads to the null device, and
// using it would bypass the engine.
int stream_fileno(FILE *fp) { ON_STREAM_UNLOCKED(fp, ((void)s, -1), _fileno(fp)); }

size_t stream_fread(void *buf, size_t size, size_t count, FILE *fp)
{
    ON_STREAM(fp, engine_read(s, buf, size, count), fread(buf, size, count, fp));
}

size_t stream_fwrite(const void *buf, size_t size, size_t count, FILE *fp)
{
    ON_STREAM(fp, engine_write(s, buf, size, count), fwrite(buf, size, count, fp));
}

/* The C runtime has no fgetln: a line read with fgetc into a buffer of this module,
 * valid until the next call for a runtime FILE. */
static char *runtime_getln(FILE *fp, size_t *len)
{
    static char *line;
    static size_t size;
    size_t n = 0;
    int c;
    while ((c = fgetc(fp)) != EOF) {
        if (n == size) {
            // The size grows from 0 to 64, then 192, then 448, and is kept for later calls.
            char *bigger = (char *)realloc(line, size * 2 + 64);
            if (bigger == NULL) {
                errno = ENOMEM;
                return NULL;
            }
            line = bigger;
            size = size * 2 + 64;
        }
        line[n++] = (char)c;
        if (c == '\n')
            break;
    }
    *len = n;
    // A last line without a newline is still returned; NULL with a length of 0 means that no
    // character was left.
    return n > 0 ? line : NULL;
}

char *stream_fgetln(FILE *fp, size_t *len) { ON_STREAM(fp, engine_getln(s, len), runtime_getln(fp, len)); }

/* The C runtime has no fpurge: its FILE's buffer pointers are reset by hand. */
static int runtime_purge(FILE *fp)
{
    fp->_ptr = fp->_base;
    // With a count of 0 the next read refills the buffer from the descriptor; what was buffered is
    // dropped.
    fp->_cnt = 0;
    return 0;
}

int stream_fpurge(FILE *fp) { ON_STREAM(fp, engine_purge(s), runtime_purge(fp)); }

/* A seek that succeeds leaves errno as it was before the call. */
static int seek_keeping_errno(struct stream_engine *s, int64_t offset, int whence)
{
    int saved = errno;
    int r = engine_seek(s, offset, whence);
    if (r == 0)
        errno = saved;
    return r;
}

int stream_fseek(FILE *fp, long offset, int whence)
{
    ON_STREAM(fp, seek_keeping_errno(s, offset, whence), fseek(fp, offset, whence));
}

int stream_fseeko(FILE *fp, int64_t offset, int whence)
{
    ON_STREAM(fp, seek_keeping_errno(s, offset, whence), _fseeki64(fp, offset, whence));
}

static int rewind_stream(struct stream_engine *s)
{
    int r = seek_keeping_errno(s, 0, SEEK_SET);
    // The flags are cleared even if the seek failed, as rewind has no result to report it with.
    clear_flags(s);
    return r;
}

void stream_rewind(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd == NULL) {
        rewind(fp);
        return;
    }
    lock(pd);
    rewind_stream(&pd->engine);
    unlock(pd);
}

// long has 32 bits on Windows, so a position above 2147483647 can't be returned and gives
// EOVERFLOW. A negative result of engine_tell passes through as it is.
static long tell_long(struct stream_engine *s)
{
    int64_t pos = engine_tell(s);
    if (pos > LONG_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return (long)pos;
}

long stream_ftell(FILE *fp) { ON_STREAM(fp, tell_long(s), ftell(fp)); }

// Stores the position only if engine_tell succeeded. This works because fpos_t is an integer type
// here; stream_fsetpos casts it back to an offset.
static int getpos(struct stream_engine *s, fpos_t *pos)
{
    int64_t p = engine_tell(s);
    if (p < 0)
        return -1;
    *pos = (fpos_t)p;
    return 0;
}

int stream_fgetpos(FILE *fp, fpos_t *pos) { ON_STREAM(fp, getpos(s, pos), fgetpos(fp, pos)); }
int stream_fsetpos(FILE *fp, const fpos_t *pos) { ON_STREAM(fp, seek_keeping_errno(s, (int64_t)*pos, SEEK_SET), fsetpos(fp, pos)); }

// Does nothing for a runtime FILE, and stream_ftrylockfile reports success for one without
// locking. On a stream, calls may nest, and each needs its own stream_funlockfile.
void stream_flockfile(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd != NULL)
        lock(pd);
}

void stream_funlockfile(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    if (pd != NULL)
        unlock(pd);
}

int stream_ftrylockfile(FILE *fp)
{
    struct filepd *pd = lookup(fp);
    return pd != NULL ? trylock(pd) : 0;
}

// Reads an int in the machine's byte order. A stored word of -1 looks like a failure, so the
// caller has to ask feof or ferror to tell them apart.
static int get_word(struct stream_engine *s)
{
    int w;
    return engine_read(s, &w, sizeof(w), 1) == 1 ? w : -1;
}

// The same ambiguity on output: writing the value of EOF returns EOF even on success.
static int put_word(struct stream_engine *s, int w) { return engine_write(s, &w, sizeof(w), 1) == 1 ? w : EOF; }

int stream_getw(FILE *fp) { ON_STREAM(fp, get_word(s), _getw(fp)); }
int stream_putw(int w, FILE *fp) { ON_STREAM(fp, put_word(s, w), _putw(w, fp)); }

int stream_setvbuf(FILE *fp, char *buf, int mode, size_t size)
{
    ON_STREAM(fp, engine_setvbuf(s, buf, mode, size), setvbuf(fp, buf, mode, size));
}

// A NULL buffer means unbuffered, as in standard setbuf; otherwise buf must hold BUFSIZ bytes.
void stream_setbuf(FILE *fp, char *buf) { stream_setvbuf(fp, buf, buf != NULL ? _IOFBF : _IONBF, BUFSIZ); }

void stream_setbuffer(FILE *fp, char *buf, int size)
{
    stream_setvbuf(fp, buf, buf != NULL ? _IOFBF : _IONBF, (size_t)size);
}

void stream_setlinebuf(FILE *fp) { stream_setvbuf(fp, NULL, _IOLBF, 0); }

/* ---- formatted output and input ---- */

static int print_to_stream(struct stream_engine *s, const char *fmt, va_list args)
{
    char local[LOCAL_FORMAT];
    char *text = local;
    va_list copy;
    // Formatting may run twice, and a va_list can't be read again after use, so the first pass
    // works on a copy.
    va_copy(copy, args);
    int len = __mingw_vsnprintf(local, sizeof(local), fmt, copy);
    va_end(copy);
    if (len < 0)
        return -1;
    // The first pass returns the full length even if it had to cut the text. 211 characters and
    // the NUL just fit in the 212 bytes; with 212 characters the text is formatted again into an
    // allocated block.
    if ((size_t)len + 1 > sizeof(local) && (len = stream_vasprintf(&text, fmt, args)) == -1)
        return -1;
    /* A write that took less than the whole text is a failure, not a count. */
    int r = len == 0 || engine_write(s, text, (size_t)len, 1) == 1 ? len : -1;
    if (text != local)
        free(text);
    return r;
}

int stream_vfprintf(FILE *fp, const char *fmt, va_list args)
{
    ON_STREAM(fp, print_to_stream(s, fmt, args), vfprintf(fp, fmt, args));
}

int stream_fprintf(FILE *fp, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Goes through the va_list form, which does the lookup and holds the lock for the whole text,
    // so output of other threads can't split it.
    int r = stream_vfprintf(fp, fmt, args);
    va_end(args);
    return r;
}

/* Formatted input exists for streams only: a runtime FILE gets -1. */
int stream_vfscanf(FILE *fp, const char *fmt, va_list args) { ON_STREAM(fp, engine_vscanf(s, fmt, args), -1); }

int stream_fscanf(FILE *fp, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Locking is left to stream_vfscanf, which holds the stream for the whole format.
    int r = stream_vfscanf(fp, fmt, args);
    va_end(args);
    return r;
}
