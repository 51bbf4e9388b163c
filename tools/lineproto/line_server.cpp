/* line_server: the stdin/stdout command loop of the test tools. See line_server.h. */
#include "line_server.h"

#include <windows.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Answers command lines from standard input with one reply line each on standard output.
// line_serve loops: next_line cuts a line out of g_line.pending, line_run stores it in
// g_line.current and hands it to dispatch, which finds the table entry, checks the argument count
// and calls its function; line_reply writes the result. A running command can read its raw text
// through line_current and line_rest. line_reply needs the output handle that line_serve sets.
// g_line has no lock, so these calls belong on one thread.
const size_t LINE_MAX_BYTES = 1024 * 1024;

struct {
    HANDLE in;
    HANDLE out;
    std::string pending; /* bytes read beyond the current line */
    std::string current; /* the line being run */
} g_line;

/* Next line without its line end; 0 at the end of input. *too_long: the line
 * exceeded LINE_MAX_BYTES and was skipped to its end. */
int next_line(std::string &line, int *too_long)
{
    char chunk[4096];
    *too_long = 0;
    for (;;) {
        size_t nl = g_line.pending.find('\n');
        if (nl != std::string::npos) {
            line = g_line.pending.substr(0, nl);
            g_line.pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (*too_long)
                line.clear();
            return 1;
        }
        // Drops what has been read of an overlong line but goes on to its newline; the flag stays
        // set, so the remaining tail is emptied above and the next line starts at its own first
        // byte.
        if (g_line.pending.size() > LINE_MAX_BYTES) {
            *too_long = 1;
            g_line.pending.clear();
        }
        DWORD n = 0;
        // A closed pipe shows as a failed read or as 0 bytes; both count as end of input.
        if (!ReadFile(g_line.in, chunk, sizeof chunk, &n, NULL) || n == 0) {
            if (g_line.pending.empty() || *too_long)
                return 0;
            line.swap(g_line.pending); /* a last line without line end */
            g_line.pending.clear();
            return 1;
        }
        g_line.pending.append(chunk, n);
    }
}

std::string dispatch(const LineCommand *table, size_t count, const std::string &line)
{
    // The line must hold at least one word, since words[0] is read unchecked; line_run makes sure
    // of it.
    LineArgs words = line_split(line);
    for (size_t i = 0; i < count; i++) {
        const LineCommand &c = table[i];
        if (words[0] != c.name)
            continue;
        LineArgs args(words.begin() + 1, words.end());
        if (args.size() < c.min_args || args.size() > c.max_args)
            return "ERR wrong number of arguments for " + words[0];
        std::string out;
        if (c.fn(args, out) != 0)
            return "ERR " + (out.empty() ? std::string("failed") : out);
        return out.empty() ? "OK" : "OK " + out;
    }
    if (words[0] == "help") {
        std::string names;
        for (size_t i = 0; i < count; i++)
            names += (names.empty() ? "" : " ") + std::string(table[i].name);
        return "OK " + names;
    }
    return "ERR unknown command " + words[0].substr(0, 64);
}

} // namespace

std::string line_run(const LineCommand *table, size_t count, const std::string &line)
{
    if (line_split(line).empty())
        return "ERR empty command";
    g_line.current = line;
    return dispatch(table, count, line);
}

void line_reply(const std::string &line)
{
    std::string text = line + "\n";
    DWORD written = 0;
    /* With nobody left to read the replies there is nothing to do but end. */
    if (!WriteFile(g_line.out, text.data(), (DWORD)text.size(), &written, NULL) || written != text.size())
        ExitProcess(2);
    /* WriteFile does no buffering of its own: the line is out. FlushFileBuffers
     * would wait on a pipe until the reader has read everything. */
}

const std::string &line_current(void) { return g_line.current; }

std::string line_rest(size_t skip)
{
    // With "send 2 MEAS? 1,2" and skip 2 the loop passes "send" and "2", then stops at "MEAS?
    // 1,2". Too few words leave i at the end, and the result is empty.
    const std::string &s = g_line.current;
    size_t i = 0;
    for (size_t w = 0; w <= skip; w++) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
            i++;
        if (w == skip)
            break;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t')
            i++;
    }
    return s.substr(i);
}

int line_number(const std::string &word, long long lo, long long hi, long long &value, std::string &err)
{
    char *end = NULL;
    errno = 0;
    // Base 0 reads "0x1F" as 31 and "010" as octal 8. *end rejects trailing characters as in
    // "12x", errno an overflow; value is overwritten even on failure.
    value = strtoll(word.c_str(), &end, 0);
    if (word.empty() || *end || errno || value < lo || value > hi) {
        err = "'" + word + "' is not a number in " + std::to_string(lo) + ".." + std::to_string(hi);
        return -1;
    }
    return 0;
}

int line_real(const std::string &word, double &value, std::string &err)
{
    char *end = NULL;
    errno = 0;
    // Out of range input such as "1e999" sets errno, which is why it is cleared first: strtod does
    // not reset it.
    value = strtod(word.c_str(), &end);
    if (word.empty() || *end || errno) {
        err = "'" + word + "' is not a number";
        return -1;
    }
    return 0;
}

LineArgs line_split(const std::string &line)
{
    LineArgs words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i++;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

int line_serve(const LineCommand *table, size_t count, const int *quit)
{
    g_line.in = GetStdHandle(STD_INPUT_HANDLE);
    g_line.out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (g_line.in == INVALID_HANDLE_VALUE || g_line.out == INVALID_HANDLE_VALUE || !g_line.in || !g_line.out) {
        fprintf(stderr, "no standard input or output (error %lu)\n", (unsigned long)GetLastError());
        return 1;
    }
    std::string line;
    int too_long = 0;
    // *quit is tested before the next read, so a command that sets it still gets its reply and the
    // loop ends without waiting for more input.
    while (!*quit && next_line(line, &too_long)) {
        if (too_long) {
            line_reply("ERR line longer than " + std::to_string(LINE_MAX_BYTES) + " bytes");
            continue;
        }
        if (line_split(line).empty())
            continue;
        line_reply(line_run(table, count, line));
    }
    return 0;
}
