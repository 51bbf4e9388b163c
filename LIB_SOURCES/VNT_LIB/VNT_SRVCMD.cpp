/* VNT_SRVCMD: the server commands and their reply records (see VNT_SRVCMD.h).
 *
 * Every request is built with bounded formatting: a request that would not fit is
 * refused, never cut. Replies are parsed in a NUL-terminated copy of the bytes
 * received. */
#include "VNT_SRVCMD.h"

#include <windows.h>
#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "VNT_CHANSAVE.h"
#include "VNT_CONFIG.h"
#include "VNT_EXTLIB.h"
#include "VNT_LINES.h"
#include "VNT_NUMFMT.h"
#include "VNT_REGISTRY.h"
#include "VNT_SECDIR.h"
#include "VNT_SERVER.h"
#include "VNT_SRVPATH.h"

namespace {

const char SERVER_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";
// Longest names without their NUL: each buffer, and each size handed to Windows, is one larger.
const int COMPUTER_CHARS = 15, USER_CHARS = 32;
const size_t TEXT_CUT = 30;
const size_t REQUEST_SIZE = SRV_REPLY_LARGE;
const char PAUSE_TEXT[] = "Do you wish to disable and re-enable loggers";
const char PAUSE_TITLE[] = "Reconfigure Loggers";
// Index into a device's ranges. srv_ie stores field 4 + j in range j, so this is the tenth,
// optional field of a device record.
const int DIAGNOSTICS_POSITION = 5;

// Filled by srv_logger_pause and read by srv_logger_resume. There is one table for the process, so
// a pause and its resume must not overlap with another pair, even for another server.
LoggerInfo g_loggers[SRV_LOGGERS_MAX];
// Entries of g_loggers still waiting for a resume; 0 means the resume has nothing to enable.
int g_logger_count;
SrvAskFn g_ask;

// Puts the same number in errno and in the Win32 last error, so callers may read either. It takes
// CRT codes such as EINVAL as well as Win32 codes, and returns -1 so that it can end a function
// directly.
int fail(int error)
{
    errno = error;
    SetLastError((DWORD)error);
    return -1;
}

/* A text for one field of a request. */
int single_field(const char *text) { return text && !strpbrk(text, ",;\r\n"); }

/* Formats the request; -1 (EINVAL) when it would not fit. */
int build(char *out, size_t size, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(out, size, format, ap);
    va_end(ap);
    // vsnprintf returns the length needed without the NUL, so n equal to size already means that
    // the last character was lost.
    if (n < 0 || (size_t)n >= size)
        return fail(EINVAL);
    return n;
}

// For orders whose outcome is the result alone: the reply text is dropped when this returns.
int small_request(const char *server, const char *request)
{
    char reply[SRV_REPLY_SMALL];
    uint32_t n = sizeof reply;
    return srv_request_text(server, request, reply, &n);
}

/* "XX,name" for a command whose one argument is a single field. */
int named(const char *server, const char *command, const char *name, int clear_errno)
{
    // A comma or semicolon in the name would be read as a field or record separator and change the
    // meaning of the request. A NULL name fails the same test.
    if (!single_field(name))
        return fail(EINVAL);
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "%s,%s", command, name) < 0)
        return -1;
    // Without this, a caller that looks at errno after -1 could see a value left by an earlier
    // call.
    if (clear_errno)
        errno = 0;
    return small_request(server, request);
}

// The buffers must hold COMPUTER_CHARS + 1 and USER_CHARS + 1 bytes. A name Windows cannot give
// becomes an empty string, which still passes single_field, so the request goes out with an empty
// field in its place.
int computer_and_user(char *computer, char *user)
{
    DWORD c = COMPUTER_CHARS + 1, u = USER_CHARS + 1;
    if (!GetComputerNameA(computer, &c))
        computer[0] = '\0';
    if (!GetUserNameA(user, &u))
        user[0] = '\0';
    return single_field(computer) && single_field(user) ? 0 : fail(EINVAL);
}

/* "XX,name,<the user's logon name>". */
int with_user(const char *server, const char *command, const char *name)
{
    char user[USER_CHARS + 1];
    DWORD u = sizeof user;
    if (!GetUserNameA(user, &u))
        user[0] = '\0';
    if (!single_field(name) || !single_field(user))
        return fail(EINVAL);
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "%s,%s,%s", command, name, user) < 0)
        return -1;
    return small_request(server, request);
}

/* An order with a letter from a set, or a number above 255. */
int lettered(const char *server, const char *command, const char *name, int letter, const char *set)
{
    char tail[16];
    // Numbers skip the set and go out in decimal: 300 gives "CP,name,300", while 'c' gives
    // "CP,name,C".
    if (letter > 255) {
        snprintf(tail, sizeof tail, ",%d", letter);
    } else {
        int up = toupper(letter);
        // The test for 0 must come first, because strchr also finds the terminating NUL of the set
        // and would accept it. A refused letter leaves errno at 0, unlike a bad name, which gives
        // EINVAL.
        if (letter <= 0 || !strchr(set, up)) {
            errno = 0;
            return -1;
        }
        snprintf(tail, sizeof tail, ",%c", up);
    }
    if (!single_field(name))
        return fail(EINVAL);
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "%s,%s%s", command, name, tail) < 0)
        return -1;
    errno = 0;
    return small_request(server, request);
}

/* The reply's records: the request sent, the reply split at ';' after its first
 * comma. result: the server's, -1 on failure; records: each a NUL-terminated copy. */
struct Reply {
    int result;
    // Owns the bytes that the records point into: it must not be resized or reassigned while they
    // are in use.
    std::vector<char> text;
    std::vector<char *> records;
};

// Callers look at r.result before the records. A refused argument, a failed request and a reply
// without a comma all give -1, and a result of 0 or less leaves the records empty.
void ask_records(const char *server, const char *command, const char *arg, Reply &r)
{
    r.records.clear();
    char request[REQUEST_SIZE];
    if (!arg || build(request, sizeof request, "%s,%s", command, arg) < 0) {
        r.result = fail(EINVAL);
        return;
    }
    // One byte more than the capacity given to the request, so the NUL written at text[n] stays
    // inside even when the reply fills the buffer.
    r.text.assign(SRV_REPLY_LARGE + 1, '\0');
    uint32_t n = SRV_REPLY_LARGE;
    r.result = srv_request_text(server, request, r.text.data(), &n);
    if (r.result <= 0)
        return;
    r.text[n] = '\0';
    char *comma = strchr(r.text.data(), ',');
    if (!comma) {
        r.result = fail(ERROR_INVALID_DATA);
        return;
    }
    // "2,a,1;b,2;" gives the records "a,1" and "b,2". After the last ';' next points at the NUL,
    // which ends the loop, so a trailing separator adds no record. An empty record in the middle
    // also ends it, and what follows is ignored.
    for (char *next = comma + 1, *rec; (rec = next) != NULL && *rec;) {
        next = strchr(rec, ';');
        if (next)
            *next++ = '\0';
        r.records.push_back(rec);
    }
}

/* How many records an argument asks for: n for "*,n", else 1. */
int asked(const char *arg)
{
    if (arg[0] != '*')
        return 1;
    // "*,12" gives 12; "*" and "*," have no number after the comma and give 0.
    return strlen(arg) > 2 ? atoi(arg + 2) : 0;
}

void cut_copy(char *out, size_t size, const char *text) { snprintf(out, size, "%s", text); }

/* Field k cut to 30 characters, or field k + 1 in full when present and not empty. */
void text_field(char *out, size_t size, char *fields[], int count, int k)
{
    // The caller must have checked that field k exists; only field k + 1 is tested here. "In full"
    // still means cut to the size of out.
    if (count > k + 1 && fields[k + 1][0])
        cut_copy(out, size, fields[k + 1]);
    else
        snprintf(out, size, "%.*s", (int)(TEXT_CUT < size - 1 ? TEXT_CUT : size - 1), fields[k]);
}

/* PP:n; false for an empty field or one without ':'. */
bool range_field(char *field, ChannelPrefix *prefix, uint16_t *channels)
{
    // "AB:16" gives the code AB and 16 channels. Only the first two characters before the colon
    // are kept, and a shorter code is padded with zeros, so code[0] is 0 for ":16". On false
    // neither output is touched.
    char *colon = strchr(field, ':');
    if (!colon)
        return false;
    memset(prefix, 0, sizeof *prefix);
    size_t n = (size_t)(colon - field);
    memcpy(prefix->code, field, n < 2 ? n : 2);
    *channels = (uint16_t)atoi(colon + 1);
    return true;
}

// Turns the records into an array of T and returns how many were filled, not the server's own
// number. A result of 0 or less is passed on as it is. T must be plain data, since each element is
// cleared with memset before fill runs; fields that fill skips therefore stay zero or empty.
template <typename T, typename Fill>
int parse_records(Reply &r, int limit, int max_fields, int min_fields, T *out, Fill fill)
{
    if (r.result <= 0)
        return r.result;
    int filled = 0;
    // The limit protects out when the server sends more records than were asked for. A record with
    // too few fields fails the whole call, although the elements before it have already been
    // written.
    for (char *rec : r.records) {
        if (filled >= limit)
            break;
        char *fields[10];
        int count = split_fields(rec, fields, NULL, max_fields);
        if (count < min_fields)
            return fail(ERROR_INVALID_DATA);
        memset(&out[filled], 0, sizeof out[filled]);
        fill(out[filled], fields, count);
        filled++;
    }
    return filled;
}

// Reads a switch from the registry; a value that is missing or unreadable counts as off. With
// whole false only the first two letters matter, so "ONE" is on; with whole true it is off. Size
// must not exceed the 16 bytes of text.
int text_equals_on(HKEY root, const char *value, size_t size, bool whole)
{
    char text[16] = "";
    uint32_t type = 0, n = (uint32_t)size;
    if (registry_access_value(root, SERVER_KEY, KEY_READ, value, &type, text, &n) != ERROR_SUCCESS)
        return 0;
    // Registry strings may be stored without a NUL, so one is forced at the end of the part that
    // was read: with size 4 at text[3], which leaves room for "ON".
    text[size < sizeof text ? size - 1 : sizeof text - 1] = '\0';
    return whole ? _stricmp(text, "ON") == 0 : _strnicmp(text, "ON", 2) == 0;
}

/* HKEY_LOCAL_MACHINE of the server's machine: 1 with the key, 0 when it cannot be
 * reached; *remote says to close it. */
int machine_root(const char *server, HKEY *root, int *remote)
{
    *root = HKEY_LOCAL_MACHINE;
    *remote = 0;
    // A server that is local or not reached by a pipe gets this machine's own key. Callers that
    // must not mix the two have to test the kind first, as srv_desktop_switch does.
    if (srv_is_local(server) || srv_kind(server) != SRV_KIND_PIPE)
        return 1;
    char machine[SRV_NAME_SIZE + 2];
    // RegConnectRegistry is given the name with two leading backslashes: they are added to "srv1"
    // and not doubled when already there. The two extra bytes in machine are for them.
    snprintf(machine, sizeof machine, server[0] == '\\' && server[1] == '\\' ? "%s" : "\\\\%s", server);
    if (RegConnectRegistryA(machine, HKEY_LOCAL_MACHINE, root) != ERROR_SUCCESS)
        return 0;
    *remote = 1;
    return 1;
}

int ask_user(const char *text, const char *title)
{
    // An installed function replaces the message box and must answer with the same codes, since
    // srv_logger_pause compares the answer with IDYES.
    if (g_ask)
        return g_ask(text, title);
    return MessageBoxA(NULL, text, title, MB_YESNO | MB_ICONQUESTION);
}

/* Re-enables the first n active loggers of the table; -1 at the first failure. */
int enable_loggers(const char *server, int n)
{
    // Loggers that were not active when the table was read are skipped, so a resume does not start
    // one that was already stopped.
    for (int i = 0; i < n; i++)
        if (g_loggers[i].active && srv_el(server, g_loggers[i].name) == -1)
            return -1;
    return 0;
}

/* An order run inside the logger pause: the resume follows whatever the result. */
int paused_order(const char *server, const char *command, const char *name, int letter, const char *set)
{
    // Checked before the pause, so that a bad name does not stop and restart the loggers for an
    // order that could never be sent.
    if (!single_field(name))
        return fail(EINVAL);
    if (srv_logger_pause(server) == -1)
        return -1;
    int result = lettered(server, command, name, letter, set);
    // The resume sends requests of its own, which may change errno; the caller should see the
    // value left by the order. If the resume fails, -1 is returned even when the order itself
    // succeeded.
    int saved = errno;
    if (srv_logger_resume(server) == -1)
        return -1;
    errno = saved;
    return result;
}

/* All records of a kind that the filter keeps (read access): counted, described
 * ("*,n") and filtered into records, where they start at base (after the records
 * received). The number kept, or -1. */
template <typename T>
int kept_records(const char *server, int (*count)(const char *), int (*describe)(const char *, const char *, T *),
                 int (*filter)(const char *, int, T *, uint32_t), std::vector<T> &records, int &base)
{
    int n = count(server);
    if (n < 0)
        return -1;
    base = 0;
    if (n == 0)
        return 0;
    // Twice the count: the first half receives the described records and the filter appends the
    // ones it keeps behind them. With n = 3 and 3 received, the kept ones start at index 3.
    records.assign((size_t)(2 * n), T());
    char arg[16];
    snprintf(arg, sizeof arg, "*,%d", n);
    int got = describe(server, arg, records.data());
    if (got < 0)
        return -1;
    // Counting and describing are separate steps, so fewer records than n may come. The kept ones
    // start after those really received, not after n.
    base = got;
    return filter(server, got, records.data(), GENERIC_READ);
}

/* Appends to the channel group list; false when out is full. */
bool append(char *out, size_t size, size_t &used, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Relies on used being less than size, which holds because used grows only after a write that
    // fitted together with its NUL.
    int n = vsnprintf(out + used, size - used, format, ap);
    va_end(ap);
    if (n < 0 || (size_t)n >= size - used)
        return false;
    used += (size_t)n;
    return true;
}

/* The writable flag of a channel file: 1, 0 readable only, -1 neither. */
int file_flag(const char *root, const char *dir, int kind)
{
    char file[MAX_PATH * 2];
    char full_dir[MAX_PATH * 2];
    snprintf(full_dir, sizeof full_dir, "%s\\%s", root, dir);
    int xml = cfg_read_xml_enabled(root) && ext_supports_xml(full_dir);
    snprintf(file, sizeof file, "%s\\%s%s", full_dir, channel_kind_name(kind), xml ? ".xml" : "");
    // Writing is tried first because it decides the flag; reading is tested only when writing is
    // refused.
    if (srv_file_accessible(file, GENERIC_WRITE))
        return 1;
    return srv_file_accessible(file, GENERIC_READ) ? 0 : -1;
}

bool group_entry(char *out, size_t size, size_t &used, const char *print, const char *display, ChannelPrefix prefix,
                 int channels, int flag)
{
    char text[80];
    // With display NULL the format has a single %s and the extra argument is ignored. A long text
    // is cut to 79 characters here, while a list that is too long fails in append.
    snprintf(text, sizeof text, display ? "%s %s" : "%s", print, display);
    char code[3] = {prefix.code[0], prefix.code[1], '\0'};
    if (_stricmp(registry_product_name(), "Tarnix") == 0) {
        char suffix[8];
        snprintf(suffix, sizeof suffix, "(%.2s)", code);
        size_t t = strlen(text), s = strlen(suffix);
        // The length test keeps text + t - s from pointing before the buffer. With the code AB,
        // "Pump" becomes "Pump (AB)", while a text already ending in "(ab)" is left alone because
        // case is ignored.
        if (t < s || _stricmp(text + t - s, suffix) != 0)
            snprintf(text + t, sizeof text - t, " %s", suffix);
    }
    // One entry is text, code, channels and flag, ended by ';', for example "Pump,AB,16,1;".
    return append(out, size, used, "%s,%.2s,%1d,%1d;", text, code, channels, flag);
}

} // namespace

extern "C" {

void srv_set_ask(SrvAskFn ask) { g_ask = ask; }

int srv_qp(const char *server)
{
    char reply[SRV_REPLY_LARGE];
    uint32_t n = sizeof reply;
    int r = srv_request_text(server, "QP,", reply, &n);
    // Only -1 turns to the description file; a server that answers 0 is believed. srv_qe and
    // srv_ql follow the same rule.
    return r == -1 ? desc_count(server, DESC_PROCESSORS_FILE) : r;
}

int srv_qe(const char *server)
{
    char reply[SRV_REPLY_LARGE];
    uint32_t n = sizeof reply;
    int r = srv_request_text(server, "QE,", reply, &n);
    return r == -1 ? desc_count(server, DESC_DEVICES_FILE) : r;
}

int srv_ql(const char *server)
{
    int r = small_request(server, "QL");
    return r == -1 ? desc_count(server, DESC_LOGGERS_FILE) : r;
}

int srv_ip(const char *server, const char *arg, ProcessorInfo *out)
{
    if (!arg || !out)
        return fail(EINVAL);
    Reply r;
    ask_records(server, "IP", arg, r);
    if (r.result == -1)
        return desc_lookup(server, DESC_PROCESSORS_FILE, arg, out);
    // out must have room for asked(arg) elements: one for a name, n for "*,n". All five fields are
    // required, though the last may be empty.
    return parse_records(r, asked(arg), 5, 5, out, [](ProcessorInfo &p, char *f[], int) {
        cut_copy(p.name, sizeof p.name, f[0]);
        cut_copy(p.print_name, sizeof p.print_name, f[1]);
        if (!range_field(f[2], &p.prefix, &p.channels))
            p.channels = 0;
        p.run = (uint8_t)atoi(f[3]);
        // The order of the tests matters: an empty last field or the name prefix decides first,
        // whatever letter follows. Of the rest only a capital 'A' is analogue, and anything else,
        // including 'a', is digital.
        if (!f[4][0] || _strnicmp(p.name, "tvrk", 4) == 0)
            p.kind = DESC_KIND_DIAGNOSTICS;
        else
            p.kind = f[4][0] == 'A' ? DESC_KIND_ANALOGUE : DESC_KIND_DIGITAL;
    });
}

int srv_ie(const char *server, const char *arg, DeviceInfo *out)
{
    if (!arg || !out)
        return fail(EINVAL);
    if (arg[0] == '*') {
        // "*" and "*,0" return 0 without a request. The size test below multiplies in long long so
        // that a large n cannot overflow an int.
        int n = asked(arg);
        if (n <= 0)
            return 0;
        /* A reply of that many records would not fit the reply buffer. */
        if ((long long)n * 100 >= SRV_REPLY_LARGE)
            return desc_lookup(server, DESC_DEVICES_FILE, arg, out);
    }
    Reply r;
    ask_records(server, "IE", arg, r);
    if (r.result == -1)
        return desc_lookup(server, DESC_DEVICES_FILE, arg, out);
    // Four leading fields and five ranges make the nine required; a tenth field is the sixth
    // range. A range without a colon is zeroed, and a zero code[0] is how srv_channel_groups knows
    // that a range is unused.
    return parse_records(r, asked(arg), 10, 9, out, [](DeviceInfo &d, char *f[], int count) {
        cut_copy(d.name, sizeof d.name, f[0]);
        d.number = (int16_t)atoi(f[1]);
        cut_copy(d.print_name, sizeof d.print_name, f[2]);
        cut_copy(d.directory, sizeof d.directory, f[3]);
        for (int j = 0; j < DESC_RANGES && 4 + j < count; j++)
            if (!range_field(f[4 + j], &d.ranges[j].prefix, &d.ranges[j].channels))
                memset(&d.ranges[j], 0, sizeof d.ranges[j]);
    });
}

int srv_tp(const char *server, const char *arg, ProcessorTextInfo *out, int capacity)
{
    if (!arg || !out || capacity < 0)
        return fail(EINVAL);
    Reply r;
    ask_records(server, "TP", arg, r);
    // The limit is the caller's capacity, not the number in arg, and there is no description file
    // to fall back on: a failed request is returned as -1. Without a third field the text stays
    // empty.
    return parse_records(r, capacity, 4, 2, out, [](ProcessorTextInfo &t, char *f[], int count) {
        t.a = (uint8_t)atoi(f[0]);
        t.b = (uint8_t)atoi(f[1]);
        if (count > 2)
            text_field(t.text, sizeof t.text, f, count, 2);
    });
}

int srv_te(const char *server, const char *arg, DeviceTextInfo *out, int capacity)
{
    if (!arg || !out || capacity < 0)
        return fail(EINVAL);
    Reply r;
    ask_records(server, "TE", arg, r);
    return parse_records(r, capacity, 5, 3, out, [](DeviceTextInfo &t, char *f[], int count) {
        t.a = (uint8_t)atoi(f[0]);
        t.b = (uint8_t)atoi(f[1]);
        t.c = atoi(f[2]);
        if (count > 3)
            text_field(t.text, sizeof t.text, f, count, 3);
    });
}

int srv_tl(const char *server, const char *arg, LoggerInfo *out)
{
    if (!arg || !out)
        return fail(EINVAL);
    Reply r;
    ask_records(server, "TL", arg, r);
    // Field 5 is the short text and field 6 the longer one that text_field prefers; both may be
    // absent. out needs room for asked(arg) elements.
    return parse_records(r, asked(arg), 7, 5, out, [](LoggerInfo &l, char *f[], int count) {
        cut_copy(l.name, sizeof l.name, f[0]);
        l.active = (uint8_t)atoi(f[1]);
        l.f3 = (uint8_t)atoi(f[2]);
        l.f4 = (uint8_t)atoi(f[3]);
        l.f5 = atoi(f[4]);
        if (count > 5)
            text_field(l.text, sizeof l.text, f, count, 5);
    });
}

int srv_cp(const char *server, const char *name, int letter)
{
    // Values above 255 are numbers, not letters, and lie outside what toupper accepts. They become
    // 0 here, so they are sent without a logger pause.
    int up = letter > 255 ? 0 : toupper(letter);
    // 'C' and 'T' are sent inside the logger pause, while 'I' and 'R' go straight out. In srv_ce
    // only 'C' is paused, and 'T' is not accepted at all.
    if (up == 'C' || up == 'T')
        return paused_order(server, "CP", name, letter, "CIRT");
    return lettered(server, "CP", name, letter, "CIRT");
}

int srv_ce(const char *server, const char *name, int letter)
{
    int up = letter > 255 ? 0 : toupper(letter);
    if (up == 'C')
        return paused_order(server, "CE", name, letter, "CIR");
    return lettered(server, "CE", name, letter, "CIR");
}

int srv_cl(const char *server, const char *name, int letter) { return lettered(server, "CL", name, letter, "FS"); }

int srv_dp(const char *server, const char *name) { return named(server, "DP", name, 1); }
int srv_ep(const char *server, const char *name) { return named(server, "EP", name, 1); }
int srv_de(const char *server, const char *name) { return named(server, "DE", name, 1); }
int srv_ee(const char *server, const char *name) { return named(server, "EE", name, 1); }

int srv_se(const char *server, const char *name, int n, char *buffer)
{
    if (n < 0 || n > SRV_SE_MAX || !buffer || !single_field(name))
        return fail(EINVAL);
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "SE,%s,%d", name, n) < 0)
        return -1;
    errno = 0;
    // The caller's buffer must hold n + 3 bytes, since that is the capacity announced for the
    // reply.
    uint32_t size = (uint32_t)n + 3;
    return srv_request_text(server, request, buffer, &size);
}

int srv_nl(const char *server, int n, char name[25])
{
    if (!name)
        return fail(EINVAL);
    name[0] = '\0';
    char request[32], reply[28];
    snprintf(request, sizeof request, "NL,%d", n);
    uint32_t got = sizeof reply;
    int r = srv_request_text(server, request, reply, &got);
    if (r == 1 && got > 2) {
        // The name starts at the reply's third byte and may lack a NUL, so the search stops at the
        // bytes received. At most 24 characters are kept to leave room for the NUL in name; on any
        // other outcome name stays empty.
        size_t len = strnlen(reply + 2, got - 2);
        snprintf(name, 25, "%.*s", (int)(len < 24 ? len : 24), reply + 2);
    }
    return r;
}

int srv_dl(const char *server, const char *name) { return with_user(server, "DL", name); }
int srv_el(const char *server, const char *name) { return with_user(server, "EL", name); }

int srv_rl(const char *server, const char *arg)
{
    char request[REQUEST_SIZE];
    // arg is placed in the request as it is, commas included, so it may carry several fields. CV,
    // RV and TC requests treat theirs the same way.
    if (!arg || build(request, sizeof request, "RL,%s", arg) < 0)
        return fail(EINVAL);
    return small_request(server, request);
}

static int two_names(const char *server, const char *command, const char *a, const char *b)
{
    if (!single_field(a) || !single_field(b))
        return fail(EINVAL);
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "%s,%s,%s", command, a, b) < 0)
        return -1;
    return small_request(server, request);
}

int srv_yl(const char *server, const char *a, const char *b) { return two_names(server, "YL", a, b); }
int srv_ml(const char *server, const char *a, const char *b) { return two_names(server, "ML", a, b); }
int srv_xl(const char *server, const char *a, const char *b) { return two_names(server, "XL", a, b); }

// The buffer must hold SRV_REPLY_LARGE bytes. *replyLen carries that capacity in and the received
// length out; when the arguments are refused it is not written.
static int large_into(const char *server, const char *command, const char *arg, char *buffer, uint32_t *replyLen)
{
    char request[REQUEST_SIZE];
    if (!arg || !buffer || build(request, sizeof request, "%s,%s", command, arg) < 0)
        return fail(EINVAL);
    errno = 0;
    *replyLen = SRV_REPLY_LARGE;
    return srv_request_text(server, request, buffer, replyLen);
}

int srv_cv(const char *server, const char *arg, char *buffer)
{
    uint32_t n;
    return large_into(server, "CV", arg, buffer, &n);
}

int srv_rv(const char *server, const char *arg, char *buffer)
{
    uint32_t n;
    return large_into(server, "RV", arg, buffer, &n);
}

int srv_rv_reply(const char *server, const char *arg, char *buffer, uint32_t *replyLen)
{
    uint32_t n;
    return large_into(server, "RV", arg, buffer, replyLen ? replyLen : &n);
}

int srv_tc(const char *server, const char *arg, int count, uint32_t values[])
{
    char request[REQUEST_SIZE];
    if (!arg || count < 0 || (count && !values) || build(request, sizeof request, "TC,%s", arg) < 0)
        return fail(EINVAL);
    std::vector<char> reply(SRV_REPLY_LARGE);
    uint32_t n = SRV_REPLY_LARGE;
    int r = srv_request_text(server, request, reply.data(), &n);
    if (r == -1)
        return -1;
    /* The words start at the reply's third byte: all of them must have come. */
    if (count > 0 && (n < 2 || (n - 2) / 4 < (uint32_t)count))
        return fail(ERROR_INVALID_DATA);
    // A reply of 10 bytes holds (10 - 2) / 4 = 2 words, so a count of 3 has already been refused.
    // The words are copied byte for byte in the order received, which also avoids reading them
    // through a misaligned pointer.
    memcpy(values, reply.data() + 2, (size_t)count * 4);
    return r;
}

int srv_sv(const char *server, const char *ref, const char *text)
{
    // Only ref has to be a single field. The text comes last and is sent as UTF-16, so it may
    // contain commas and line breaks.
    if (!ref || strlen(ref) > SRV_REF_MAX || !single_field(ref) || !text)
        return fail(EINVAL);
    char computer[COMPUTER_CHARS + 1], user[USER_CHARS + 1];
    if (computer_and_user(computer, user) < 0)
        return -1;
    char request[SRV_SV_REQUEST];
    int ascii = build(request, sizeof request, "SV,%s,%s,%s,", ref, computer, user);
    if (ascii < 0)
        return -1;
    /* The text in UTF-16 with its NUL, bounded by what is left of the request. */
    int room = (int)(sizeof request - (size_t)ascii) / 2;
    // This first call only measures, and counts the NUL too because the length given is -1. 0
    // means that the text could not be converted.
    int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (chars <= 0 || chars > room)
        return fail(EINVAL);
    WCHAR wide[SRV_SV_REQUEST / 2];
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, chars);
    // The wide text starts over the NUL that build wrote. "SV,r1,PC,ann," is 13 bytes and "Hi"
    // adds 3 wide characters, so 19 bytes are sent. The offset may be odd, hence memcpy instead of
    // converting in place.
    memcpy(request + ascii, wide, (size_t)chars * 2);
    errno = 0;
    char reply[SRV_REPLY_SMALL];
    uint32_t n = sizeof reply;
    // The length is passed explicitly because UTF-16 text contains zero bytes, at which a request
    // sent as a string would end.
    return srv_request(server, request, ascii + 2 * chars, reply, &n);
}

int srv_fv(const char *server, const char *ref, double value)
{
    if (!ref || strlen(ref) > SRV_REF_MAX || !single_field(ref))
        return fail(EINVAL);
    /* 9 significant digits: a single-precision value reads back as written. */
    char number[40];
    snprintf(number, sizeof number, "%.9g", value);
    char sep = locale_char(LOCALE_SDECIMAL);
    // A locale with a decimal comma may print 1.5 as "1,5", which would split into two fields, so
    // the separator is turned back into a point. %g writes no grouping, so there is only one to
    // replace.
    if (sep && sep != '.') {
        char *last = strrchr(number, sep);
        if (last)
            *last = '.';
    }
    char computer[COMPUTER_CHARS + 1], user[USER_CHARS + 1];
    if (computer_and_user(computer, user) < 0)
        return -1;
    char request[REQUEST_SIZE];
    if (build(request, sizeof request, "FV,%s,%s,%s,%s", ref, number, computer, user) < 0)
        return -1;
    errno = 0;
    return small_request(server, request);
}

int srv_reconfigure_loggers_enabled(const char *server)
{
    HKEY root;
    int remote;
    // A machine whose registry cannot be reached counts as switched off, and the orders then run
    // without a logger pause.
    if (!machine_root(server ? server : "", &root, &remote))
        return 0;
    int on = text_equals_on(root, "ReconfigureLoggers", 4, false);
    if (remote)
        RegCloseKey(root);
    return on;
}

int srv_desktop_switch(const char *server, const char *name)
{
    if (!name)
        return 0;
    const char *s = server ? server : "";
    // machine_root would hand out this machine's key for such a server, and the answer would
    // describe the wrong machine.
    if (!srv_is_local(s) && srv_kind(s) != SRV_KIND_PIPE)
        return 0;
    HKEY root;
    int remote;
    if (!machine_root(s, &root, &remote))
        return 0;
    char value[300];
    snprintf(value, sizeof value, "%s From Desktop", name);
    // The value must be exactly "ON", in any case; a longer word that starts with it does not
    // count.
    int on = text_equals_on(root, value, 10, true);
    if (remote)
        RegCloseKey(root);
    return on;
}

// 0 means that the order may be sent, whether or not anything was paused; -1 means that it must
// not be. After a 0 the caller has to call srv_logger_resume, as paused_order does.
int srv_logger_pause(const char *server)
{
    if (!srv_reconfigure_loggers_enabled(server))
        return 0;
    int count = srv_ql(server);
    /* No loggers: nothing to pause, the order goes ahead. */
    if (count == 0) {
        g_logger_count = 0;
        return 0;
    }
    // Covers a failed count as well as more loggers than g_loggers can hold.
    if (count < 1 || count > SRV_LOGGERS_MAX) {
        g_logger_count = 0;
        return -1;
    }
    char arg[16];
    snprintf(arg, sizeof arg, "*,%d", count);
    int got = srv_tl(server, arg, g_loggers);
    if (got < 0) {
        g_logger_count = 0;
        return -1;
    }
    g_logger_count = got;
    bool any = false;
    for (int i = 0; i < got; i++)
        any = any || g_loggers[i].active;
    // The question appears only when a logger is active. Any answer but yes empties the table, so
    // the order goes ahead with the loggers running and the resume has nothing to enable.
    if (any && ask_user(PAUSE_TEXT, PAUSE_TITLE) != IDYES) {
        g_logger_count = 0;
        return 0;
    }
    for (int i = 0; i < got; i++) {
        if (!g_loggers[i].active || srv_dl(server, g_loggers[i].name) != -1)
            continue;
        /* Those already paused run again: the order is not sent. */
        int saved = errno;
        // Only the entries before i were handled: if 0 and 1 were paused and 2 fails, 0 and 1 are
        // enabled again. errno is kept around this so that the caller sees why the pause failed.
        enable_loggers(server, i);
        g_logger_count = 0;
        errno = saved;
        return -1;
    }
    return 0;
}

int srv_logger_resume(const char *server)
{
    if (srv_reconfigure_loggers_enabled(server) && g_logger_count != 0) {
        // On failure the count is kept, so a later resume can go through the whole table again.
        if (enable_loggers(server, g_logger_count) == -1)
            return -1;
    }
    g_logger_count = 0;
    return 0;
}

// Writes "N," followed by the entries of group_entry. N counts the devices and processors kept,
// while the function returns the number of entries: a device with two usable ranges plus one
// processor gives "2," and returns 3. After a failure out may hold part of the list.
int srv_channel_groups(const char *server, char *out, size_t outSize)
{
    if (!out || outSize == 0)
        return fail(EINVAL);
    out[0] = '\0';
    errno = 0;
    char root[MAX_PATH * 2];
    snprintf(root, sizeof root, "%s", srv_path(server, "VNT_CURRENT_CONFIG"));
    // For a remote URL no channel file is tested, and every range in use is listed with flag 1.
    int remote = srv_is_remote_url(server ? server : "");
    std::vector<DeviceInfo> devices;
    std::vector<ProcessorInfo> procs;
    int devBase = 0, procBase = 0;
    int kept = kept_records(server, srv_qe, srv_ie, srv_filter_devices, devices, devBase);
    if (kept < 0)
        return -1;
    int keptP = kept_records(server, srv_qp, srv_ip, srv_filter_processors, procs, procBase);
    if (keptP < 0)
        return -1;
    size_t used = 0;
    if (!append(out, outSize, used, "%d,", kept + keptP))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    int entries = 0;
    for (int i = 0; i < kept; i++) {
        const DeviceInfo &d = devices[(size_t)(devBase + i)];
        // One byte more than the stored field, so that a field filled to its last byte still has
        // room for a NUL.
        char print[sizeof d.print_name + 1], dir[sizeof d.directory + 1];
        text_copy_field(print, d.print_name, sizeof d.print_name);
        text_copy_field(dir, d.directory, sizeof d.directory);
        int used_positions = 0;
        // Counts the ranges in use other than the diagnostics one, to decide below whether their
        // names need telling apart.
        for (int j = 0; j < DIAGNOSTICS_POSITION; j++)
            used_positions += d.ranges[j].prefix.code[0] != 0;
        for (int j = 0; j < DESC_RANGES; j++) {
            if (!d.ranges[j].prefix.code[0])
                continue;
            int flag = remote || j == DIAGNOSTICS_POSITION ? 1 : file_flag(root, dir, j);
            if (flag < 0)
                continue;
            // A device with a single ordinary range is listed under its print name alone; with two
            // or more, each gets its kind name as well. The diagnostics range gets one in either
            // case.
            const char *display = used_positions > 1 || j == DIAGNOSTICS_POSITION
                                      ? chan_kind_display_name(j == DIAGNOSTICS_POSITION ? KIND_DC6 : j)
                                      : NULL;
            if (!group_entry(out, outSize, used, print, display, d.ranges[j].prefix, d.ranges[j].channels, flag))
                return fail(ERROR_INSUFFICIENT_BUFFER);
            entries++;
        }
    }
    for (int i = 0; i < keptP; i++) {
        const ProcessorInfo &p = procs[(size_t)(procBase + i)];
        if (!p.prefix.code[0])
            continue;
        char print[sizeof p.print_name + 1], name[sizeof p.name + 1];
        text_copy_field(print, p.print_name, sizeof p.print_name);
        text_copy_field(name, p.name, sizeof p.name);
        int diag = p.kind == DESC_KIND_DIAGNOSTICS;
        // A processor's own name serves as its directory under the configuration root, and its
        // kind selects the channel file. Diagnostics processors are listed without a file test.
        int flag = remote || diag ? 1 : file_flag(root, name, p.kind);
        if (flag < 0)
            continue;
        const char *display = diag ? chan_kind_display_name(KIND_DC6) : NULL;
        if (!group_entry(out, outSize, used, print, display, p.prefix, p.channels, flag))
            return fail(ERROR_INSUFFICIENT_BUFFER);
        entries++;
    }
    return entries;
}

} // extern "C"
