/* plant_client: PlantProcess, a test's handle on a running plant.exe. Tests create
 * one per test case; it starts the plant beside the test executable, speaks the
 * line protocol of plant_main.cpp over the plant's stdin and stdout, and turns
 * every error reply, lost plant or missing reply into a failure of the running
 * test instead of a hang. */
#include "plant_client.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "line_words.h"
#include "plant.h"
#include "test_support.h"

namespace plant {

namespace {

// Must stay above EXIT_WAIT_STEP_MS as well, because a wait command may take a full step before
// the plant replies.
const DWORD REPLY_TIMEOUT_MS = LINE_REPLY_TIMEOUT_MS; /* longer than the plant's own lock wait */
const DWORD EXIT_WAIT_MS = 5000;
// Spent in sleeps of SETTLE_POLL_MS, so 10000 / 10 gives up to 1000 polls; the time taken by the
// polling commands themselves comes on top.
const int SETTLE_WAIT_MS = 10000;
const int SETTLE_POLL_MS = 10;
/* A program's exit is awaited in steps that the plant answers well within the
 * client's reply time-out. */
const DWORD EXIT_WAIT_STEP_MS = 5000;
// Hex doubles the size on the line: a full chunk of 32768 bytes travels as 65536 digits.
const int CHUNK = 32 * 1024;          /* bytes per read or write command */

// The default branch takes Layout::Legacy and any value that is not listed, so a new layout needs
// its own case here or it is sent as "legacy".
const char *layout_word(Layout layout)
{
    switch (layout) {
    case Layout::Nt: return "nt";
    case Layout::NtOld: return "ntold";
    default: return "legacy";
    }
}

std::string w(const std::string &text) { return line_encode_text(text); }
std::string n(long long value) { return std::to_string(value); }

} // namespace

std::string plant_exe_path()
{
    return test_bin_path("plant.exe");
}

// The ping proves that the started program speaks the protocol before a test relies on it. A start
// that fails ends the constructor without sending anything.
PlantProcess::PlantProcess() : process_("the plant")
{
    if (!process_.start(plant_exe_path(), ""))
        return;
    std::string hello = command("ping");
    if (hello.compare(0, 6, "plant ") != 0)
        ADD_FAILURE() << "the plant did not answer ping: '" << hello << "'";
}

void PlantProcess::create_section(const std::string &name, int32_t data_length, Layout layout)
{
    command("section " + w(name) + " " + n(data_length) + " " + layout_word(layout));
}

// Reads in chunks and returns either all the bytes or none. 40000 bytes at offset 128 become 32768
// at 128 and 7232 at 32896. A length of 0 still sends one command, so the plant gets to see the
// name and offset.
std::vector<uint8_t> PlantProcess::read(const std::string &name, int offset, int length)
{
    std::vector<uint8_t> all, part;
    for (int done = 0;; done += CHUNK) {
        int count = length - done < CHUNK ? length - done : CHUNK; /* a bad length: the plant says why */
        std::string reply;
        if (!try_command("read " + w(name) + " " + n(offset + done) + " " + n(count), reply) ||
            plant_decode_hex(reply, part) != 0 || part.size() != (size_t)count) {
            // Chunks already collected are dropped, so a caller never mistakes a partial read for
            // the whole range.
            ADD_FAILURE() << "plant: reading " << count << " bytes at " << offset + done << " of " << name
                          << " failed: " << reply;
            return {};
        }
        all.insert(all.end(), part.begin(), part.end());
        if (done + count >= length)
            return all;
    }
}

// Sends the bytes chunk by chunk, so the range is not updated in one step: another process may see
// the first chunk before the second, and chunks written before a failure stay in the section.
void PlantProcess::write(const std::string &name, int offset, const std::vector<uint8_t> &bytes)
{
    size_t done = 0;
    // The test comes last so that an empty vector still sends one command.
    do {
        size_t count = bytes.size() - done < (size_t)CHUNK ? bytes.size() - done : (size_t)CHUNK;
        std::string reply;
        // The signed cast keeps a negative offset negative; with a 32-bit size_t the sum would be
        // unsigned and -1 would go out as 4294967295.
        if (!try_command("write " + w(name) + " " + n(offset + (long long)done) + " " +
                             plant_encode_hex(bytes.data() + done, count), reply)) {
            ADD_FAILURE() << "plant: writing " << count << " bytes at " << offset + done << " of " << name
                          << " failed: " << reply;
            return;
        }
        done += count;
    } while (done < bytes.size());
}

// Puts the value together low byte first: the bytes 01 02 00 00 give 513. A failed read also gives
// 0, with the failure already recorded by read, so 0 alone does not prove what the section holds.
uint32_t PlantProcess::read_u32(const std::string &name, int offset)
{
    std::vector<uint8_t> b = read(name, offset, 4);
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return b.size() == 4 ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24 : 0;
}

uint16_t PlantProcess::read_u16(const std::string &name, int offset)
{
    std::vector<uint8_t> b = read(name, offset, 2);
    return b.size() == 2 ? (uint16_t)(b[0] | b[1] << 8) : 0;
}

void PlantProcess::write_u32(const std::string &name, int offset, uint32_t value)
{
    write(name, offset, {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16), (uint8_t)(value >> 24)});
}

void PlantProcess::write_u16(const std::string &name, int offset, uint16_t value)
{
    write(name, offset, {(uint8_t)value, (uint8_t)(value >> 8)});
}

std::string PlantProcess::hex_dump(const std::string &name)
{
    std::string text;
    line_decode_text(command("dump " + w(name)), text);
    return text;
}

int PlantProcess::waiter_slot_offset(const std::string &name, int k, bool wide)
{
    std::string reply = command("slot " + w(name) + " " + n(k) + " " + (wide ? "1" : "0"));
    // An empty reply has to be caught first, because atoi would turn it into 0, which looks like a
    // real offset.
    return reply.empty() ? -1 : atoi(reply.c_str());
}

int PlantProcess::registration_offset(const std::string &name, int r, bool wide)
{
    std::string reply = command("registration " + w(name) + " " + n(r) + " " + (wide ? "1" : "0"));
    return reply.empty() ? -1 : atoi(reply.c_str());
}

// Sends all devices in one command without a count, so the receiver can tell them apart only by
// the number and order of words. Any change to the fields here has to be matched where the plant
// parses the line.
void PlantProcess::create_devices(const std::vector<DeviceEntry> &devices, bool comm_prefixes, Layout layout)
{
    std::string line = std::string("devices ") + layout_word(layout) + (comm_prefixes ? " 1" : " 0");
    for (const DeviceEntry &d : devices) {
        line += " " + w(d.type_name) + " " + w(d.print_name) + " " + n(d.number) + " " + w(d.directory);
        for (const std::string &p : d.prefixes)
            line += " " + w(p);
        line += " " + w(d.comm_prefix) + " " + n(d.scan_rate);
    }
    command(line);
}

void PlantProcess::create_datprocs(const std::vector<DatprocEntry> &datprocs, Layout layout)
{
    std::string line = std::string("datprocs ") + layout_word(layout);
    for (const DatprocEntry &d : datprocs)
        line += " " + w(d.name) + " " + w(d.print_name) + " " + w(d.prefix) + " " + n(d.kind) + " " +
                n(d.running) + " " + n(d.value_records) + " " + n(d.pid);
    command(line);
}

void PlantProcess::create_loggers(const std::vector<LoggerEntry> &loggers, Layout layout)
{
    std::string line = std::string("loggers ") + layout_word(layout);
    for (const LoggerEntry &l : loggers)
        line += " " + w(l.type_name) + " " + w(l.name) + " " + n(l.active) + " " + n(l.pid);
    command(line);
}

void PlantProcess::create_errors(int entries, bool legacy, Layout layout)
{
    command(std::string("errors ") + layout_word(layout) + " " + n(entries) + (legacy ? " 1" : " 0"));
}

void PlantProcess::create_channel_group(const ChannelGroupLayout &g, Layout layout)
{
    command(std::string("group ") + layout_word(layout) + " " + w(g.prefix) + " " + n(g.kind) + " " + n(g.count) +
            (g.state_records ? " 1 " : " 0 ") + n(g.event_rows));
}

void PlantProcess::lock(const std::string &name) { command("lock " + w(name)); }

void PlantProcess::unlock(const std::string &name) { command("unlock " + w(name)); }

// Uses up the plant: its process is gone afterwards, so this has to be the last command a test
// sends through the object.
void PlantProcess::exit_holding_lock(const std::string &name)
{
    std::string reply;
    if (!try_command("exit_locked " + w(name), reply)) {
        if (!reply.empty())
            ADD_FAILURE() << "plant: " << reply << " (exit_locked " << name << ")";
        return;
    }
    /* Only a finished exit leaves the mutex abandoned for the test to see. */
    DWORD code = 0;
    // The exit code is compared as well, so that a plant ending for some other reason is not taken
    // for one that left while holding the lock.
    if (!process_.wait_exit(EXIT_WAIT_MS, &code) || code != 3)
        ADD_FAILURE() << "the plant did not exit with code 3 after taking the lock of " << name;
    process_.close_input();
}

void PlantProcess::serve_mailslot(const std::string &name) { command("serve " + w(name)); }

void PlantProcess::stop_mailslot(const std::string &name) { command("stop " + w(name)); }

void PlantProcess::clear_messages(const std::string &name) { command("clear " + w(name)); }

/* "<count> <hex>..." as the plant lists messages and requests. */
static std::vector<std::vector<uint8_t>> hex_list(const std::string &reply, const std::string &what)
{
    std::vector<std::vector<uint8_t>> list;
    size_t pos = reply.find(' ');
    size_t count = strtoul(reply.c_str(), NULL, 10);
    while (pos != std::string::npos) {
        size_t next = reply.find(' ', pos + 1);
        std::vector<uint8_t> bytes;
        if (plant_decode_hex(reply.substr(pos + 1, next == std::string::npos ? next : next - pos - 1), bytes) != 0) {
            ADD_FAILURE() << "plant: bad list for " << what << ": " << plant_error();
            return {};
        }
        list.push_back(bytes);
        pos = next;
    }
    if (list.size() != count)
        ADD_FAILURE() << "plant: " << count << " entries announced for " << what << ", " << list.size() << " listed";
    return list;
}

std::vector<std::vector<uint8_t>> PlantProcess::messages(const std::string &name)
{
    std::string reply;
    if (!try_command("messages " + w(name), reply)) {
        if (!reply.empty())
            ADD_FAILURE() << "plant: " << reply << " (messages " << name << ")";
        return {};
    }
    return hex_list(reply, name);
}

void PlantProcess::pipe_serve() { command("pipe_serve"); }

void PlantProcess::pipe_stop() { command("pipe_stop"); }

void PlantProcess::pipe_drop() { command("pipe_drop"); }

void PlantProcess::pipe_reply(const std::string &match, int times, const std::string &reply)
{
    command("pipe_reply " + w(match) + " " + std::to_string(times) + " text " + w(reply));
}

void PlantProcess::pipe_action(const std::string &match, int times, const std::string &mode)
{
    command("pipe_reply " + w(match) + " " + std::to_string(times) + " " + mode);
}

std::vector<std::vector<uint8_t>> PlantProcess::pipe_requests() { return hex_list(command("pipe_requests"), "pipe"); }

int PlantProcess::pipe_connections() { return atoi(command("pipe_connections").c_str()); }

/* Mailslot messages from one writer arrive in the order written. The marker's
 * bytes are none that a test's peers send (no 4-byte code, no 296-byte record). */
std::vector<std::vector<uint8_t>> PlantProcess::settled_messages(const std::string &name)
{
    static const uint8_t marker[] = {'s', 'e', 't', 't', 'l', 'e', 'd', '!', 0x5A};
    const std::vector<uint8_t> wanted(marker, marker + sizeof marker);
    std::string path = "\\\\.\\mailslot\\" + name;
    // OPEN_EXISTING finds only a mailslot that is already there, so serve_mailslot has to come
    // before this call.
    HANDLE slot = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    if (slot == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "opening mailslot " << name << " failed with error " << GetLastError();
        return {};
    }
    if (!WriteFile(slot, marker, sizeof marker, &written, NULL) || written != sizeof marker)
        ADD_FAILURE() << "writing the marker to " << name << " failed with error " << GetLastError();
    CloseHandle(slot);
    for (int waited = 0; waited < SETTLE_WAIT_MS; waited += SETTLE_POLL_MS) {
        std::vector<std::vector<uint8_t>> list = messages(name);
        // The marker has to be the newest message, so the peers must have finished sending before
        // this is called.
        if (!list.empty() && list.back() == wanted) {
            list.pop_back();
            // Without this the old messages and the old marker would turn up again in the next
            // call's list.
            clear_messages(name);
            return list;
        }
        Sleep(SETTLE_POLL_MS);
    }
    ADD_FAILURE() << "the marker did not arrive in " << name;
    return {};
}

// A message of the wrong size is reported and skipped, while the remaining codes are still
// returned in arrival order.
std::vector<uint32_t> PlantProcess::settled_codes(const std::string &name)
{
    std::vector<uint32_t> codes;
    for (const std::vector<uint8_t> &m : settled_messages(name)) {
        if (m.size() != 4) {
            ADD_FAILURE() << "a message of " << m.size() << " bytes in notification mailslot " << name;
            continue;
        }
        codes.push_back((uint32_t)m[0] | (uint32_t)m[1] << 8 | (uint32_t)m[2] << 16 | (uint32_t)m[3] << 24);
    }
    return codes;
}

void PlantProcess::send_code(DWORD pid, uint32_t code)
{
    command("code " + n(pid) + " " + n(code));
}

void PlantProcess::set_env(const std::string &name, const std::string &value)
{
    command("env " + w(name) + " " + w(value));
}

// The whole content goes out in a single command, two digits per byte, without the chunking that
// write uses.
void PlantProcess::write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    command("file " + w(path) + " " + (bytes.empty() ? std::string("-") : plant_encode_hex(bytes.data(), bytes.size())));
}

// Returns the process id that wait_exit and kill expect, or 0 when the reply is empty.
DWORD PlantProcess::start(const std::string &program, const std::string &args, const std::string &cwd)
{
    return (DWORD)strtoul(command("start " + w(program) + " " + w(args) + " " + w(cwd)).c_str(), NULL, 10);
}

// Asks in steps: 12000 ms become waits of 5000, 5000 and 2000. A timeout of 0 asks exactly once.
// STILL_ACTIVE (259) stands for a program still running and for an empty reply, so a program that
// itself exits with 259 cannot be told apart.
DWORD PlantProcess::wait_exit(DWORD pid, DWORD timeout_ms)
{
    const DWORD step = EXIT_WAIT_STEP_MS;
    for (;;) {
        DWORD now = timeout_ms < step ? timeout_ms : step;
        std::string reply = command("wait " + n(pid) + " " + n(now));
        if (reply != "running")
            return reply.empty() ? STILL_ACTIVE : (DWORD)strtoul(reply.c_str(), NULL, 10);
        // now is never larger than timeout_ms, so the unsigned subtraction cannot wrap and the
        // loop ends at exactly 0.
        timeout_ms -= now;
        if (timeout_ms == 0)
            return STILL_ACTIVE;
    }
}

void PlantProcess::kill(DWORD pid)
{
    command("kill " + n(pid));
}

} // namespace plant
