/* InstSim: see instsim_client.h. */
#include "instsim_client.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "line_words.h"
#include "test_support.h"

namespace instsim {

namespace {

// Runs the simulator as a separate process for the tests and steers it with one-line text
// commands. The constructor starts it and checks it with a ping; the setters then only spell out a
// command. log fetches the simulator's entries, and wait_log and wait_for poll it until enough of
// them, or a certain one, have arrived. Problems seen here are reported as non-fatal test
// failures, so the method still returns and the test goes on.
const DWORD POLL_MS = 20;

// Seventeen significant digits bring any finite double back exactly; 0.1 is sent as
// 0.10000000000000001.
std::string real(double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace

std::string instsim_exe_path() { return test_bin_path("instsim.exe"); }

std::string text_word(const std::string &text) { return line_encode_text(text); }

InstSim::InstSim(int model) : process_("the simulator")
{
    if (!process_.start(instsim_exe_path(), std::to_string(model)))
        return;
    std::string hello = command("ping");
    if (hello.compare(0, 8, "instsim ") != 0)
        ADD_FAILURE() << "the simulator did not answer ping: '" << hello << "'";
}

void InstSim::listen_tcp(const std::string &address, int port)
{
    command("tcp " + address + " " + std::to_string(port));
}

void InstSim::open_serial(const std::string &port) { command("serial " + port); }

void InstSim::serve_gpib(int board, int address)
{
    command("gpib " + std::to_string(board) + " " + std::to_string(address));
}

void InstSim::model(int number) { command("model " + std::to_string(number)); }

void InstSim::live(bool on) { command(on ? "live 1" : "live 0"); }

void InstSim::set(const std::string &instrument_command) { command("set " + instrument_command); }

// The query goes out as it stands, but the reply is one encoded text word and must be decoded.
std::string InstSim::ask(const std::string &query)
{
    std::string text;
    if (line_decode_text(command("ask " + query), text) != 0)
        ADD_FAILURE() << "the simulator's reply to ask " << query << " is not a text word";
    return text;
}

void InstSim::reading(const std::string &input, const std::string &kind, double value)
{
    command("reading " + input + " " + kind + " " + real(value));
}

void InstSim::status(const std::string &input, int code) { command("status " + input + " " + std::to_string(code)); }

void InstSim::digital_inputs(int word) { command("digin " + std::to_string(word)); }

void InstSim::relay_alarm(int relay, int state)
{
    command("relay " + std::to_string(relay) + " " + std::to_string(state));
}

void InstSim::analog_level(int output, double percent)
{
    command("level " + std::to_string(output) + " " + real(percent));
}

// An empty pair is sent as a dash, so that the command still has an argument.
void InstSim::tune(const std::string &pair) { command("tune " + (pair.empty() ? std::string("-") : pair)); }

namespace {

/* The text words of a reply from the word at `pos` on; false when one is not. */
bool decode_words(const std::string &reply, size_t pos, std::vector<std::string> &words)
{
    words.clear();
    while (pos < reply.size()) {
        size_t next = reply.find(' ', pos);
        std::string text;
        if (line_decode_text(reply.substr(pos, next == std::string::npos ? next : next - pos), text) != 0)
            return false;
        words.push_back(text);
        // npos is past any size, so the last word ends the loop. For a reply of two one-letter
        // words, pos goes 0, 2, npos.
        pos = next == std::string::npos ? next : next + 1;
    }
    return true;
}

} // namespace

std::vector<std::string> InstSim::log(size_t from)
{
    std::string reply;
    std::vector<std::string> entries;
    if (!try_command("log " + std::to_string(from), reply)) {
        if (!reply.empty())
            ADD_FAILURE() << "the simulator: " << reply << " (log)";
        return entries;
    }
    // The reply's first word is not an entry and is skipped; a reply without a space has no
    // entries.
    size_t first = reply.find(' ');
    if (first != std::string::npos && !decode_words(reply, first + 1, entries)) {
        ADD_FAILURE() << "the simulator's log is not a list of text words";
        return {};
    }
    return entries;
}

std::vector<std::string> InstSim::curve(int slot)
{
    std::vector<std::string> state;
    if (!decode_words(command("curve " + std::to_string(slot)), 0, state))
        ADD_FAILURE() << "the simulator's curve is not a list of text words";
    return state;
}

std::vector<std::string> InstSim::wait_log(size_t count, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<std::string> entries = log();
        // A simulator that has stopped ends the wait without a failure here, so the list may be
        // shorter than count.
        if (entries.size() >= count || !running())
            return entries;
        // Unsigned subtraction keeps this right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (GetTickCount() - start > timeout_ms) {
            ADD_FAILURE() << "the simulator's log holds " << entries.size() << " entries after " << timeout_ms
                          << " ms, not " << count;
            return entries;
        }
        Sleep(POLL_MS);
    }
}

// Looks for an entry equal to the whole text and returns its place in the full log: with from at
// 5, a match at i = 2 gives 7, and a later search can start at 8. Returns -1 after reporting a
// failure.
long InstSim::wait_for(const std::string &entry, size_t from, DWORD timeout_ms)
{
    DWORD start = GetTickCount();
    for (;;) {
        std::vector<std::string> entries = log(from);
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i] == entry)
                return (long)(from + i);
        // Tested after the log is read, so even a zero time-out looks once. A stopped simulator
        // counts as a failure here, unlike in wait_log.
        if (GetTickCount() - start > timeout_ms || !running()) {
            ADD_FAILURE() << "the simulator received no '" << line_encode_text(entry) << "' within " << timeout_ms
                          << " ms";
            return -1;
        }
        Sleep(POLL_MS);
    }
}

void InstSim::clear_log() { command("clear"); }

void InstSim::fault(const std::string &words) { command("fault " + words); }

void InstSim::clear_faults() { command("fault clear"); }

void InstSim::drop() { command("drop"); }

} // namespace instsim
