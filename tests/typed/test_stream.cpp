/* Streams over caller callbacks: reads, writes, seeks, buffering modes, pushback,
 * formatted output and input, the formatter's size limits, failing callbacks, and the
 * wrappers' hand-over to the C runtime for its own FILEs. */
#include "typed_test.h"

#include <windows.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "gtree.h"
#include "stream.h"

namespace {

/* A stream's storage: a string with a position, counting the callbacks' calls. */
struct Memory {
    std::string data;
    size_t pos = 0;
    int reads = 0, writes = 0, closes = 0;
    int write_limit = -1; /* bytes the write callback still takes; -1: no limit */
    bool write_error = false;
};

// Returns 0 at the end of the data, which the stream takes as end of file.
int mem_read(void *cookie, char *buf, int n)
{
    Memory *m = (Memory *)cookie;
    m->reads++;
    // A seek may leave the position past the end. Capping it first keeps the unsigned subtraction
    // from wrapping: with 10 bytes and position 12 it gives 10 - 10 = 0.
    size_t take = std::min((size_t)n, m->data.size() - std::min(m->pos, m->data.size()));
    memcpy(buf, m->data.data() + m->pos, take);
    m->pos += take;
    return (int)take;
}

int mem_write(void *cookie, const char *buf, int n)
{
    Memory *m = (Memory *)cookie;
    m->writes++;
    if (m->write_error)
        return -1;
    // Makes a short write: with a limit of 4 and 16 bytes offered, 4 are taken and the limit drops
    // to 0. The next call then has nothing it may take and fails with ENOSPC.
    if (m->write_limit >= 0 && n > m->write_limit)
        n = m->write_limit;
    if (m->write_limit >= 0)
        m->write_limit -= n;
    if (n == 0) {
        errno = ENOSPC;
        return -1;
    }
    // Writing after a seek past the end fills the gap with zero bytes.
    if (m->pos > m->data.size())
        m->data.resize(m->pos);
    // Overwrites what is there and appends the rest. Writing "ab" at 5 into ten digits replaces
    // two of them, while at the end of the data nothing is replaced and the text is added.
    m->data.replace(m->pos, std::min((size_t)n, m->data.size() - m->pos), buf, n);
    m->pos += n;
    return n;
}

// Returns the new position, as the stream expects. A position before the start is refused, one
// past the end is allowed.
int64_t mem_seek(void *cookie, int64_t offset, int whence)
{
    Memory *m = (Memory *)cookie;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)m->pos : (int64_t)m->data.size();
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    m->pos = (size_t)(base + offset);
    return (int64_t)m->pos;
}

// Only counts, because the storage belongs to the test and outlives the stream.
int mem_close(void *cookie)
{
    ((Memory *)cookie)->closes++;
    return 0;
}

using StreamTest = TypedTest;

TEST_F(StreamTest, ReadsWithPushbackLinesAndFormattedInput)
{
    Memory m;
    m.data = "first line\nsecond\n12 abc 3.5 0x1f rest";
    FILE *fp = funopen(&m, mem_read, NULL, mem_seek, mem_close);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(stream_cookie(fp), &m);
    // No descriptor stands behind a stream made of callbacks.
    EXPECT_EQ(stream_fileno(fp), -1);
    EXPECT_EQ(stream_fgetc(fp), 'f');
    EXPECT_EQ(stream_ungetc('F', fp), 'F');
    char buf[64];
    EXPECT_STREQ(stream_fgets(buf, sizeof(buf), fp), "First line\n") << "pushback comes first";
    size_t len;
    // The line comes with a length, includes its newline and is not to be read as a terminated
    // string, hence the copy by length below.
    char *line = stream_fgetln(fp, &len);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line, len), "second\n");
    int i, x;
    char word[16];
    float f;
    // The width 15 leaves room for the terminator in the 16-byte word, and %x accepts the 0x
    // prefix.
    EXPECT_EQ(stream_fscanf(fp, "%d %15s %f %x", &i, word, &f, &x), 4);
    EXPECT_EQ(i, 12);
    EXPECT_STREQ(word, "abc");
    EXPECT_EQ(f, 3.5f);
    EXPECT_EQ(x, 0x1f);
    // Asks for 64 bytes and gets the 5 that are left, so the end is reached without an error.
    EXPECT_EQ(stream_fread(buf, 1, sizeof(buf), fp), 5u);
    EXPECT_EQ(std::string(buf, 5), " rest");
    EXPECT_FALSE(stream_ferror(fp));
    EXPECT_TRUE(stream_feof(fp));
    EXPECT_EQ(stream_fscanf(fp, "%d", &i), EOF);
    // The whole text fits in one refill. The count also shows that the scan after the end did not
    // ask the callback again.
    EXPECT_EQ(m.reads, 2) << "one refill of 512 bytes, then the end";
    EXPECT_EQ(stream_fclose(fp), 0);
    EXPECT_EQ(m.closes, 1);
    EXPECT_EQ(stream_cookie(fp), nullptr) << "forgotten at close";
}

TEST_F(StreamTest, ScanSetsCharactersAndCounts)
{
    Memory m;
    m.data = "key=value;  x7 -42";
    FILE *fp = funopen(&m, mem_read, NULL, NULL, NULL);
    char key[16], value[16], c;
    int n, neg;
    // "key=value;" is 3 + 1 + 5 + 1 characters, so %n stores 10. The blank after it is needed
    // because %c does not skip spaces itself. %*d reads the 7 without storing it, and neither it
    // nor %n counts, which leaves 4.
    EXPECT_EQ(stream_fscanf(fp, "%15[^=]=%15[^;];%n %c%*d %d", key, value, &n, &c, &neg), 4);
    EXPECT_STREQ(key, "key");
    EXPECT_STREQ(value, "value");
    EXPECT_EQ(n, 10);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(neg, -42);
    stream_fclose(fp);
}

TEST_F(StreamTest, BufferingModesDecideWhenTheCallbackWrites)
{
    Memory m;
    FILE *fp = funopen(&m, NULL, mem_write, NULL, mem_close);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(stream_fputs("held", fp), 0);
    EXPECT_EQ(m.writes, 0) << "fully buffered by default";
    EXPECT_EQ(stream_fflush(fp), 0);
    EXPECT_EQ(m.data, "held");
    // From here on a newline sends the pending text out; "a line" stays in the buffer until then.
    stream_setlinebuf(fp);
    stream_fputs("a line", fp);
    EXPECT_EQ(m.data, "held");
    stream_fputc('\n', fp);
    EXPECT_EQ(m.data, "helda line\n");
    // Without a buffer, each character reaches the callback at once.
    EXPECT_EQ(stream_setvbuf(fp, NULL, _IONBF, 0), 0);
    stream_putc('!', fp);
    EXPECT_EQ(m.data, "helda line\n!");
    // The stream uses this array until it is closed, so it has to stay in scope up to the fclose
    // below.
    char own[8];
    stream_setbuffer(fp, own, sizeof(own));
    // Exactly fills the 8 bytes, and they go out without a flush. The 4 bytes of "tail" do not
    // fill it and wait for the close.
    stream_fwrite("12345678", 1, 8, fp);
    EXPECT_EQ(m.data, "helda line\n!12345678") << "a full buffer is written out";
    stream_fputs("tail", fp);
    EXPECT_EQ(stream_fclose(fp), 0);
    EXPECT_EQ(m.data, "helda line\n!12345678tail") << "close writes what is pending";
}

TEST_F(StreamTest, WriteOnlyAndReadOnlyStreamsRefuseTheOtherWay)
{
    Memory m;
    FILE *w = funopen(&m, NULL, mem_write, NULL, NULL);
    // Cleared so that the EBADF below must come from this read.
    errno = 0;
    EXPECT_EQ(stream_fgetc(w), EOF);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(stream_ferror(w));
    stream_clearerr(w);
    EXPECT_FALSE(stream_ferror(w));
    // Even a seek to the start fails, as the stream cannot move without the callback.
    EXPECT_EQ(stream_fseek(w, 0, SEEK_SET), -1) << "no seek callback";
    EXPECT_EQ(errno, ESPIPE);
    EXPECT_EQ(stream_ftell(w), -1);
    stream_fclose(w);
    FILE *r = funopen(&m, mem_read, NULL, NULL, NULL);
    EXPECT_EQ(stream_fputc('x', r), EOF);
    EXPECT_EQ(errno, EBADF);
    // Flushing a stream that cannot write is an error, not a call without effect.
    EXPECT_EQ(stream_fflush(r), EOF);
    EXPECT_EQ(errno, EBADF);
    stream_fclose(r);
    // A stream needs at least a read or a write callback; seek and close alone are refused.
    EXPECT_EQ(funopen(&m, NULL, NULL, mem_seek, mem_close), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(StreamTest, SeeksAccountForBufferedData)
{
    Memory m;
    m.data = "0123456789";
    FILE *fp = funopen(&m, mem_read, mem_write, mem_seek, NULL);
    // The first read takes all ten bytes, so the callback stands at 10 while the stream stands at
    // 1. The next relative seek counts from 1 and lands on 3.
    EXPECT_EQ(stream_fgetc(fp), '0');
    EXPECT_EQ(stream_ftell(fp), 1) << "the read-ahead is not counted";
    EXPECT_EQ(stream_fseek(fp, 2, SEEK_CUR), 0);
    EXPECT_EQ(stream_fgetc(fp), '3');
    // Pushing back moves the position from 4 to 3. The seek that follows drops the pushed
    // character, so '8' is read and not 'X'.
    stream_ungetc('X', fp);
    EXPECT_EQ(stream_ftell(fp), 3);
    errno = 1234;
    EXPECT_EQ(stream_fseek(fp, -2, SEEK_END), 0);
    EXPECT_EQ(errno, 1234) << "a successful seek keeps errno";
    EXPECT_EQ(stream_fgetc(fp), '8');
    EXPECT_EQ(stream_fseek(fp, 5, SEEK_SET), 0);
    stream_fputs("ab", fp);
    // The two bytes are still in the buffer, but they count: 5 + 2 = 7. The position saved next is
    // the same 7, and it leads back to '7' later.
    EXPECT_EQ(stream_ftell(fp), 7);
    fpos_t pos;
    EXPECT_EQ(stream_fgetpos(fp, &pos), 0);
    EXPECT_EQ(stream_fflush(fp), 0);
    EXPECT_EQ(m.data, "01234ab789");
    stream_rewind(fp);
    char buf[4];
    EXPECT_EQ(stream_fread(buf, 1, 3, fp), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    EXPECT_EQ(stream_fsetpos(fp, &pos), 0);
    EXPECT_EQ(stream_fgetc(fp), '7');
    // The stream stands at 8 after reading '7', so this target would be negative.
    EXPECT_EQ(stream_fseeko(fp, -100, SEEK_CUR), -1);
    EXPECT_EQ(stream_putw(0x01020304, fp), 0x01020304);
    stream_rewind(fp);
    EXPECT_FALSE(stream_feof(fp));
    int w = stream_getw(fp);
    // Compares bytes, not the number, so the check does not depend on the machine's byte order.
    EXPECT_EQ(std::string((char *)&w, 4), "0123");
    stream_fclose(fp);
}

/* Writing after reading goes where the reader stood, not after its read-ahead. */
TEST_F(StreamTest, WritingAfterReadingGivesUpTheReadAhead)
{
    Memory m;
    m.data = "abcdefgh";
    FILE *fp = funopen(&m, mem_read, mem_write, mem_seek, NULL);
    EXPECT_EQ(stream_fgetc(fp), 'a');
    EXPECT_EQ(stream_fgetc(fp), 'b');
    // The callback has already read to 8 while the reader stands at 2, so the stream has to seek
    // back before it writes, which needs the seek callback.
    EXPECT_EQ(stream_fputs("XY", fp), 0);
    EXPECT_EQ(stream_fflush(fp), 0);
    EXPECT_EQ(m.data, "abXYefgh");
    EXPECT_EQ(stream_fgetc(fp), 'e') << "reading on after the written bytes";
    stream_fclose(fp);
}

TEST_F(StreamTest, FormattedOutputWritesTheWholeText)
{
    Memory m;
    FILE *fp = funopen(&m, NULL, mem_write, NULL, NULL);
    const std::string longer(300, 'z');
    EXPECT_EQ(stream_fprintf(fp, "%s", longer.c_str()), 300);
    EXPECT_EQ(stream_fprintf(fp, "<%d>", 5), 3);
    EXPECT_EQ(stream_fprintf(fp, "%s", ""), 0);
    stream_fflush(fp);
    EXPECT_EQ(m.data, longer + "<5>");
    const std::string huge(15000, 'h');
    // One character over the longest text the formatter accepts, which is 14999, as
    // FormatterSizeLimits shows.
    EXPECT_EQ(stream_fprintf(fp, "%s", huge.c_str()), -1) << "too long for the formatter";
    stream_fclose(fp);
}

/* A write that takes less than the text must not be reported as success. */
TEST_F(StreamTest, FailingWritesAreReported)
{
    Memory m;
    m.write_limit = 4;
    FILE *fp = funopen(&m, NULL, mem_write, NULL, mem_close);
    stream_setvbuf(fp, NULL, _IONBF, 0);
    // The callback takes 4 of the 16 characters and refuses more. Part of the text is out, yet the
    // result is -1 and not 4.
    EXPECT_EQ(stream_fprintf(fp, "%s", "longer than four"), -1);
    EXPECT_TRUE(stream_ferror(fp));
    EXPECT_EQ(stream_fclose(fp), 0) << "nothing pending";

    Memory broken;
    broken.write_error = true;
    fp = funopen(&broken, NULL, mem_write, NULL, mem_close);
    // Succeeds because the text is only buffered; the failure first shows at the flush.
    EXPECT_EQ(stream_fputs("pending", fp), 0);
    EXPECT_EQ(stream_fflush(fp), EOF);
    EXPECT_TRUE(stream_ferror(fp));
    // Gives the close something to write, so that its own flush fails. The close callback must
    // still run, once.
    EXPECT_EQ(stream_fputs("again", fp), 0);
    EXPECT_EQ(stream_fclose(fp), EOF) << "the final flush failed";
    EXPECT_EQ(broken.closes, 1);
}

TEST_F(StreamTest, FormatterSizeLimits)
{
    // The buffer must hold the text and its terminator: 999 characters fit in 1000, while 1000
    // need 1001 and so get 2000. By the same count 14999 fit in 15000, and 15000 characters are
    // too many.
    struct Case {
        size_t length;
        int result;
        unsigned buffer;
    } cases[] = {{999, 999, 1000}, {1000, 1000, 2000}, {7999, 7999, 8000}, {14999, 14999, 15000}, {15000, -1, 0}};
    for (const Case &c : cases) {
        std::string text(c.length, 'q');
        // Starts as a non-null pointer, so the null seen after a failure must have been stored by
        // the call.
        char *out = (char *)"untouched";
        unsigned size = 0;
        va_list none{};
        (void)none;
        // The formatter takes a va_list, and a variadic function is needed to make one.
        auto run = [&](const char *fmt, ...) {
            va_list args;
            va_start(args, fmt);
            int r = stream_vasprintf_sized(&out, &size, fmt, args);
            va_end(args);
            return r;
        };
        EXPECT_EQ(run("%s", text.c_str()), c.result) << c.length;
        if (c.result == -1) {
            // After a failure there is nothing to free, and the size is not checked.
            EXPECT_EQ(out, nullptr);
            continue;
        }
        EXPECT_EQ(size, c.buffer) << c.length;
        EXPECT_EQ(std::string(out), text);
        // The text comes from the C runtime's allocator, so it is not released with
        // typed_mem_free.
        free(out);
    }
}

TEST_F(StreamTest, RuntimeFilesGoToTheRuntime)
{
    Memory m;
    FILE *stream = funopen(&m, mem_read, NULL, NULL, NULL); /* the tables exist now */
    FILE *fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    EXPECT_GE(stream_fileno(fp), 0);
    EXPECT_EQ(stream_cookie(fp), nullptr);
    // "2 lines" and "next" with their newlines make 8 + 5 = 13 characters.
    EXPECT_EQ(stream_fprintf(fp, "%d lines\nnext\n", 2), 13);
    stream_rewind(fp);
    int n = 0;
    // The refusal reads nothing, as the next call still gets the whole first line.
    EXPECT_EQ(stream_fscanf(fp, "%d", &n), -1) << "no formatted input for runtime files";
    size_t len;
    char *line = stream_fgetln(fp, &len);
    EXPECT_EQ(std::string(line, len), "2 lines\n");
    EXPECT_EQ(stream_ftrylockfile(fp), 0);
    EXPECT_EQ(stream_fcloseall(), 0);
    // The C rules ask for a seek between reading from a FILE and writing to it.
    EXPECT_EQ(stream_fseek(fp, 0, SEEK_END), 0);
    EXPECT_EQ(stream_fputs("x", fp), 0) << "fcloseall closed nothing";
    EXPECT_EQ(stream_fclose(fp), 0);
    stream_fclose(stream);
}

// The lock belongs to a thread, so whether it is held can only be seen from another one. A lock
// obtained here is released at once by the same thread, and the result travels as the exit code.
DWORD WINAPI try_lock_elsewhere(void *arg)
{
    int r = stream_ftrylockfile((FILE *)arg);
    if (r == 0)
        stream_funlockfile((FILE *)arg);
    return (DWORD)r;
}

TEST_F(StreamTest, TheStreamLockIsRecursiveForItsOwner)
{
    Memory m;
    FILE *fp = funopen(&m, mem_read, NULL, NULL, NULL);
    stream_flockfile(fp);
    EXPECT_EQ(stream_ftrylockfile(fp), 0) << "the owner may lock again";
    HANDLE t = CreateThread(NULL, 0, try_lock_elsewhere, fp, 0, NULL);
    ASSERT_NE(t, nullptr);
    // The attempt must return without blocking; the limit of 30 seconds turns a hang into a
    // failure.
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    DWORD code;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    // The -1 was passed through an unsigned exit code and is turned back here.
    EXPECT_EQ((int)code, -1);
    // Two locks were taken, so two unlocks are needed before another thread can get in.
    stream_funlockfile(fp);
    stream_funlockfile(fp);
    t = CreateThread(NULL, 0, try_lock_elsewhere, fp, 0, NULL);
    ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ((int)code, 0) << "free once both locks are undone";
    stream_fclose(fp);
}

TEST_F(StreamTest, LibraryPrintingReachesStreams)
{
    Memory m;
    FILE *fp = funopen(&m, NULL, mem_write, NULL, NULL);
    struct gtree *g = gtree_create(NULL, "test_tree", NULL, NULL, NULL, NULL);
    gtree_print(g, fp);
    gtree_destroy(&g);
    // The stream is still open here, so its own memory appears in the list that is written to it.
    typed_mem_dump(fp);
    // Closing comes before the checks because the output is buffered and may not have reached the
    // string yet.
    stream_fclose(fp);
    EXPECT_EQ(m.data.substr(0, 10), "ROOT: NIL\n");
    EXPECT_NE(m.data.find("funopen.filepd"), std::string::npos) << m.data;
}

TEST_F(StreamTest, FunopenFailsCleanlyWithoutMemory)
{
    Memory m;
    // Keeps one stream open, so the tables already exist and the loop meets the allocations made
    // for a further stream.
    FILE *first = funopen(&m, mem_read, NULL, NULL, NULL);
    ASSERT_NE(first, nullptr);
    // Fails the first allocation, then the second and so on, until a call needs fewer than that
    // and succeeds. Each failure must give null with ENOMEM, and the bound of 20 ends the loop if
    // success never comes.
    for (unsigned nth = 1;; nth++) {
        ASSERT_LT(nth, 20u);
        typed_mem_seam_fail_nth(nth);
        FILE *fp = funopen(&m, mem_read, NULL, NULL, NULL);
        // On the successful round the failure was not used up and would otherwise hit a later
        // allocation.
        typed_mem_seam_fail_nth(0);
        if (fp != NULL) {
            stream_fclose(fp);
            break;
        }
        EXPECT_EQ(errno, ENOMEM);
    }
    stream_fclose(first);
}

TEST_F(StreamTest, DescriptorTruncateKeepsThePosition)
{
    char dir[MAX_PATH], path[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof(dir), dir), 0u);
    // Passing 0 makes Windows pick a unique name and create the file, so the open below needs no
    // create flag.
    ASSERT_NE(GetTempFileNameA(dir, "trn", 0, path), 0u);
    int fd = _open(path, _O_RDWR | _O_BINARY | _O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(_write(fd, "0123456789", 10), 10);
    // Position 6 lies beyond the new length of 4, so a truncation that moved to the new end and
    // stayed there would show.
    ASSERT_EQ(_lseek(fd, 6, SEEK_SET), 6);
    EXPECT_EQ(fd_truncate(fd, 4), 0);
    EXPECT_EQ(_lseek(fd, 0, SEEK_CUR), 6) << "the position stays";
    // Seeking to the end gives the file's length, which proves the cut.
    EXPECT_EQ(_lseek(fd, 0, SEEK_END), 4);
    EXPECT_EQ(fd_close(fd), 0);
    EXPECT_EQ(fd_truncate(fd, 0), -1) << "closed";
    EXPECT_EQ(fd_close(fd), -1) << "neither a descriptor nor a socket any more";
    // Deleted after the close, as Windows does not delete a file that the runtime still holds
    // open.
    DeleteFileA(path);
}

} // namespace
