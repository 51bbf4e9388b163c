/* instsim_session: framing, the command log and the faults. See instsim_session.h. */
#include "instsim_session.h"

#include <ctype.h>
#include <stdlib.h>

#include "instsim_instrument.h"
#include "line_server.h"
#include "line_words.h"

namespace {

// Turns received bytes into commands, runs them on the simulated instrument and shapes the replies
// according to the faults set. A transport feeds its bytes to a SimFramer, passes each command to
// sim_command and sends the resulting pieces itself or through sim_deliver. One critical section
// guards the log, the fault table and the instrument, so sim_init has to run before anything else
// here. Dropping connections works apart from that lock, through a counter that the transport
// threads poll.
const size_t COMMAND_MAX = 4096;    /* a "line" without LF is cut here */
const size_t LOG_MAX = 200000;      /* a live run drops its oldest entries past this */
const char LINE_END[] = "\r\n";
/* Starts with a control character and holds no digit: no reply format parses it. */
const char GARBAGE[] = "\x07#?%&!@*";

enum FaultKind { F_NOREPLY, F_GARBAGE, F_REPLY, F_NOLINEEND, F_EXTRA, F_SPLIT, F_DELAY, F_DROP, F_GPIBERR, F_KINDS };

struct FaultDef {
    const char *name;
    int params; /* words between COUNT and the optional KEYWORD */
};

// Indexed by FaultKind, so the rows must stay in the order of the enum.
const FaultDef FAULTS[F_KINDS] = {
    {"noreply", 0}, {"garbage", 0}, {"reply", 1}, {"nolineend", 0}, {"extra", 1},
    {"split", 2},   {"delay", 1},   {"drop", 0},  {"gpiberr", 1},
};

// Each kind has one such slot: setting a fault again replaces the earlier one of its kind, keyword
// and remaining count included.
struct Fault {
    int remaining;       /* 0 off, -1 every time until cleared, else that many times */
    std::string keyword; /* "" = every command */
    std::string text;    /* extra: the bytes after the line end; reply: the body */
    long a, b;           /* split: bytes per piece, gap; delay: ms; gpiberr: code */
};

struct {
    CRITICAL_SECTION lock;
    std::vector<std::string> log;
    Fault faults[F_KINDS];
    volatile LONG drop_generation;
} g_sim;

/* Whether fault k applies to this command; consumes one use. */
bool take(FaultKind k, const std::string &keyword)
{
    Fault &f = g_sim.faults[k];
    if (f.remaining == 0 || (!f.keyword.empty() && f.keyword != keyword))
        return false;
    if (f.remaining > 0)
        f.remaining--;
    return true;
}

std::string strip_line_end(const std::string &raw)
{
    size_t end = raw.size();
    while (end > 0 && (raw[end - 1] == '\n' || raw[end - 1] == '\r'))
        end--;
    return raw.substr(0, end);
}

} // namespace

void sim_init(void)
{
    // Must come first, since sim_fault_clear already enters the lock.
    InitializeCriticalSection(&g_sim.lock);
    sim_fault_clear();
}

void sim_lock(void) { EnterCriticalSection(&g_sim.lock); }
void sim_unlock(void) { LeaveCriticalSection(&g_sim.lock); }

// A command may arrive over several calls: "KRD" stays pending until "G?A\r\n" completes it. The
// line end stays on the command, because the log keeps it raw.
void SimFramer::feed(const char *bytes, size_t length, std::vector<std::string> &commands)
{
    for (size_t i = 0; i < length; i++) {
        pending_ += bytes[i];
        if (bytes[i] == '\n' || pending_.size() >= COMMAND_MAX) {
            commands.push_back(pending_);
            pending_.clear();
        }
    }
}

// For transports whose messages have an end of their own: what is left without LF counts as a
// command too.
void SimFramer::end_message(std::vector<std::string> &commands)
{
    if (!pending_.empty())
        commands.push_back(pending_);
    pending_.clear();
}

void sim_command(const std::string &raw, SimReply &reply)
{
    reply = SimReply();
    std::string command = strip_line_end(raw), body;
    std::string keyword = inst_keyword(command);
    sim_lock();
    // At 200000 entries the oldest 100000 go, so the indexes of the remaining entries shift down
    // by that much.
    if (g_sim.log.size() >= LOG_MAX)
        g_sim.log.erase(g_sim.log.begin(), g_sim.log.begin() + LOG_MAX / 2);
    g_sim.log.push_back(raw);
    // Tested before inst_run, so a dropped command is logged but never changes the instrument.
    if (take(F_DROP, keyword)) {
        reply.drop = true;
        sim_unlock();
        return;
    }
    // The instrument runs the command first: under noreply a setting still takes effect, and a
    // command without a reply uses up no noreply count.
    if (!inst_run(command, body) || take(F_NOREPLY, keyword)) {
        sim_unlock();
        return;
    }
    // Garbage wins over a reply fault, whose count is then left for a later command.
    if (take(F_GARBAGE, keyword))
        body = GARBAGE;
    else if (take(F_REPLY, keyword))
        body = g_sim.faults[F_REPLY].text;
    std::string bytes = body;
    if (!take(F_NOLINEEND, keyword))
        bytes += LINE_END;
    if (take(F_EXTRA, keyword))
        bytes += g_sim.faults[F_EXTRA].text;
    if (take(F_DELAY, keyword))
        reply.delay_ms = (DWORD)g_sim.faults[F_DELAY].a;
    size_t piece = bytes.size();
    if (take(F_SPLIT, keyword)) {
        piece = (size_t)g_sim.faults[F_SPLIT].a;
        reply.gap_ms = (DWORD)g_sim.faults[F_SPLIT].b;
    }
    sim_unlock();
    // With 9 bytes and a split of 4 the pieces are 4, 4 and 1 bytes long. A piece size of 0 occurs
    // only with no bytes at all, when the loop does not run.
    for (size_t at = 0; at < bytes.size(); at += piece)
        reply.pieces.push_back(bytes.substr(at, piece));
}

int sim_deliver(const SimReply &reply, int (*write)(void *ctx, const char *bytes, size_t length), void *ctx)
{
    if (reply.pieces.empty())
        return 0;
    // Sleeps without the lock, so a delayed reply does not hold up other transports.
    if (reply.delay_ms)
        Sleep(reply.delay_ms);
    for (size_t i = 0; i < reply.pieces.size(); i++) {
        if (i && reply.gap_ms)
            Sleep(reply.gap_ms);
        if (write(ctx, reply.pieces[i].data(), reply.pieces[i].size()) != 0)
            return -1;
    }
    return 0;
}

int sim_gpib_call_fails(const char *call)
{
    sim_lock();
    // The call name is matched like a command keyword; -1 means no failure, as 0 is a valid code.
    int code = take(F_GPIBERR, call) ? (int)g_sim.faults[F_GPIBERR].a : -1;
    sim_unlock();
    return code;
}

std::vector<std::string> sim_log(size_t from, size_t *total)
{
    sim_lock();
    *total = g_sim.log.size();
    std::vector<std::string> out;
    if (from < g_sim.log.size())
        out.assign(g_sim.log.begin() + (long)from, g_sim.log.end());
    sim_unlock();
    return out;
}

void sim_log_clear(void)
{
    sim_lock();
    g_sim.log.clear();
    sim_unlock();
}

int sim_fault_set(const std::vector<std::string> &words, std::string &err)
{
    int k = 0;
    while (k < F_KINDS && words[0] != FAULTS[k].name)
        k++;
    if (k == F_KINDS) {
        err = "fault kinds are noreply garbage reply nolineend extra split delay drop gpiberr, or clear";
        return -1;
    }
    size_t params = (size_t)FAULTS[k].params;
    if (words.size() < 2 + params || words.size() > 3 + params) {
        err = std::string("fault ") + FAULTS[k].name + " takes COUNT" + (params ? " and " + std::to_string(params) + " more" : "") +
              " and an optional keyword";
        return -1;
    }
    long long count, a = 0, b = 0;
    // Built aside and stored only once every word is valid, so a rejected line leaves the current
    // fault as it was.
    Fault f = {0, "", "", 0, 0};
    if (line_number(words[1], 0, 1000000, count, err) != 0)
        return -1;
    if ((k == F_EXTRA || k == F_REPLY) && line_decode_text(words[2], f.text) != 0) {
        err = "a percent-encoded text";
        return -1;
    }
    if (k == F_EXTRA && f.text.empty()) {
        err = "extra bytes: at least one";
        return -1;
    }
    if (k == F_SPLIT && (line_number(words[2], 1, 4096, a, err) != 0 || line_number(words[3], 0, 60000, b, err) != 0))
        return -1;
    if ((k == F_DELAY && line_number(words[2], 0, 600000, a, err) != 0) ||
        (k == F_GPIBERR && line_number(words[2], 0, 255, a, err) != 0))
        return -1;
    f.remaining = count == 0 ? -1 : (int)count;
    f.a = (long)a;
    f.b = (long)b;
    // For "split 1 4 50 KRDG?" params is 2, so the keyword is words[4].
    if (words.size() > 2 + params) {
        f.keyword = words[2 + params];
        for (char &c : f.keyword)
            c = (char)toupper((unsigned char)c);
    }
    sim_lock();
    g_sim.faults[k] = f;
    sim_unlock();
    return 0;
}

void sim_fault_clear(void)
{
    sim_lock();
    for (Fault &f : g_sim.faults)
        f = Fault{0, "", "", 0, 0};
    sim_unlock();
}

// Exchanging 0 for 0 changes nothing and serves as an atomic read.
long sim_drop_generation(void) { return InterlockedCompareExchange(&g_sim.drop_generation, 0, 0); }

void sim_drop_all(void) { InterlockedIncrement(&g_sim.drop_generation); }
