/* line_server: the command loop of a test tool that is driven over its stdin and
 * stdout (the instrument simulator; the plant speaks the same protocol).
 *
 * One command per line, one reply line per command, written before the next
 * command is read: "OK", "OK <payload>" or "ERR <message>". Words are separated by
 * blanks; the tool's command table names each command with its argument counts.
 * Blank lines get no reply, so a person can type at the tool by hand. */
#ifndef LINE_SERVER_H
#define LINE_SERVER_H

#include <stddef.h>

#include <string>
#include <vector>

typedef std::vector<std::string> LineArgs; /* the words after the command's name */

struct LineCommand {
    const char *name;
    size_t min_args;
    size_t max_args; /* SIZE_MAX: any number */
    /* 0 and the payload (may stay empty) in out, or -1 and the message in out. */
    int (*fn)(LineArgs &args, std::string &out);
};

/* Serves the table on the process's standard handles until end of input or until
 * *quit becomes non-zero (a command sets it). A "help" command listing the names
 * is answered by the loop itself unless the table has its own. Returns 0, or 1
 * when the standard handles are missing. */
int line_serve(const LineCommand *table, size_t count, const int *quit);

/* Runs one line through the table as the loop would (for lines given on a
 * tool's command line); the reply line. */
std::string line_run(const LineCommand *table, size_t count, const std::string &line);

/* The whole line of the command being run, for commands that take the rest of
 * their line as one text (an instrument command with its blanks and commas). */
const std::string &line_current(void);
/* The text after the first `skip` words of the current line, leading blanks
 * removed. */
std::string line_rest(size_t skip);

/* Writes one reply line at once (for a command that must answer before it ends
 * the process). */
void line_reply(const std::string &line);

/* A decimal (or 0x hexadecimal) number within lo..hi; -1 with a message in err. */
int line_number(const std::string &word, long long lo, long long hi, long long &value, std::string &err);
/* A floating-point number; -1 with a message in err. */
int line_real(const std::string &word, double &value, std::string &err);

/* Words of a line, split at blanks and tabs. */
LineArgs line_split(const std::string &line);

#endif
