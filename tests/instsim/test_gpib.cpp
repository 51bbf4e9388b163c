/* Tests of the GPIB stand-in: GPIB-32.DLL loaded by the test as the instrument
 * link loads it (by name, its calls looked up by their plain names), talking to
 * the simulator's device, with the status words and error codes the link reads. */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "instsim_client.h"
#include "test_support.h"

using instsim::InstSim;

namespace {

// Loads the GPIB library at run time and drives it against a simulated instrument. A test first
// has the simulator serve a board and address, then opens the same pair with dev() and passes the
// returned handle to the other calls. Results come back as a status word, from the call or through
// ibsta, with the error code in iberr and the byte count in ibcnt. The next call may overwrite
// these shared variables, so they are checked straight after the call they belong to.
const int ERR = 0x8000, TIMO = 0x4000, END = 0x2000;
// Unlike the status bits above, which are masked, these are plain numbers compared whole with
// iberr, and EDVR is 0, so iberr means something only when ERR is set.
const int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6, ENEB = 7;
// Time-outs are passed as code numbers, not as durations.
const int T10s = 13, T300ms = 10;

// The calling convention must match the library's: in a 32-bit process a __stdcall function
// removes its own arguments, so a mismatch would upset the stack.
typedef int(__stdcall *IbDev)(int, int, int, int, int, int);
typedef int(__stdcall *IbUnit)(int);
typedef int(__stdcall *IbUnitValue)(int, int);
typedef int(__stdcall *IbRead)(int, void *, long);
typedef int(__stdcall *IbWrite)(int, const void *, long);

/* The library as the link binds it. */
class Gpib {
public:
    Gpib()
    {
        module_ = LoadLibraryA(test_bin_path("GPIB-32.DLL").c_str());
        if (!module_) {
            ADD_FAILURE() << "GPIB-32.DLL does not load: error " << GetLastError();
            return;
        }
        bind(dev, "ibdev");
        bind(clr, "ibclr");
        bind(onl, "ibonl");
        bind(tmo, "ibtmo");
        bind(rd, "ibrd");
        bind(wrt, "ibwrt");
        // These three names are variables, not functions: the lookup gives their addresses inside
        // the library, valid only while it stays loaded.
        bind(ibsta, "user_ibsta");
        bind(iberr, "user_iberr");
        bind(ibcnt, "user_ibcnt");
    }
    ~Gpib()
    {
        if (module_)
            FreeLibrary(module_);
    }
    // A failed lookup is reported but does not end the test, so each test asserts this before it
    // calls through the pointers.
    bool ok() const { return module_ && dev && clr && onl && tmo && rd && wrt && ibsta && iberr && ibcnt; }
    int write(int ud, const std::string &text) { return wrt(ud, text.data(), (long)text.size()); }
    // The length comes from ibcnt rather than from a terminating zero; a count outside 0 to count
    // gives an empty string.
    std::string read(int ud, long count)
    {
        std::vector<char> buf((size_t)count + 1, 0);
        rd(ud, buf.data(), count);
        return std::string(buf.data(), *ibcnt >= 0 && *ibcnt <= count ? (size_t)*ibcnt : 0);
    }

    IbDev dev = nullptr;
    IbUnit clr = nullptr;
    IbUnitValue onl = nullptr, tmo = nullptr;
    IbRead rd = nullptr;
    IbWrite wrt = nullptr;
    int *ibsta = nullptr, *iberr = nullptr, *ibcnt = nullptr;

private:
    HMODULE module_ = nullptr;
    template <typename T> void bind(T &slot, const char *name)
    {
        // The step through void * lets one template fill both function pointers and the pointers
        // to the status variables.
        slot = (T)(void *)GetProcAddress(module_, name);
        if (!slot)
            ADD_FAILURE() << "GPIB-32.DLL exports no plain " << name;
    }
};

TEST(GpibStandIn, TrafficReachesTheSimulatorWithTheStatusWordsTheLinkReads)
{
    // Declared before the Gpib object, the simulator is destroyed after it, so the library is
    // unloaded while the simulator object still exists.
    InstSim sim(340);
    sim.serve_gpib(0, 12);
    sim.reading("A", "kelvin", 4.2);
    Gpib g;
    ASSERT_TRUE(g.ok());
    int ud = g.dev(0, 12, 0, T10s, 1, 0);
    ASSERT_GT(ud, 0);
    EXPECT_EQ(*g.ibsta & ERR, 0);
    EXPECT_EQ(g.clr(ud) & ERR, 0);
    EXPECT_EQ(g.tmo(ud, T10s) & ERR, 0);

    EXPECT_EQ(g.write(ud, "KRDG?A\r\n") & ERR, 0);
    // Six characters of command plus CR and LF.
    EXPECT_EQ(*g.ibcnt, 8);
    EXPECT_EQ(g.read(ud, 99), "+4.2000\r\n");
    // Masking both bits and comparing with END alone also proves that ERR is clear.
    EXPECT_EQ(*g.ibsta & (ERR | END), END) << "the reply's end is signalled";

    /* A read shorter than the reply gets its start without END, then the rest. */
    g.write(ud, "KRDG?A\r\n");
    EXPECT_EQ(g.read(ud, 3), "+4.");
    EXPECT_EQ(*g.ibsta & (ERR | END), 0);
    // The reply has 9 bytes: the first read took 3, and these are the other 6.
    EXPECT_EQ(g.read(ud, 99), "2000\r\n");
    EXPECT_EQ(*g.ibsta & (ERR | END), END);

    /* One write is one command, with or without a line end. */
    g.write(ud, "ABORT");
    EXPECT_EQ(sim.wait_log(3), (std::vector<std::string>{"KRDG?A\r\n", "KRDG?A\r\n", "ABORT"}));

    EXPECT_EQ(g.onl(ud, 0) & ERR, 0);
    EXPECT_EQ(g.clr(ud) & ERR, ERR) << "a unit taken offline is gone";
    EXPECT_EQ(*g.iberr, EDVR);
}

TEST(GpibStandIn, FailuresSetErrWithTheLibrarysErrorCodes)
{
    InstSim sim(340);
    sim.serve_gpib(1, 7);
    Gpib g;
    ASSERT_TRUE(g.ok());

    struct BadOpen {
        int board, pad, sad, tmo, iberr;
    };
    // Each row spoils one argument: primary address 31 is past the highest, 30; 1 is no valid
    // secondary address; 18 is past the last time-out code, 17; and board 7 is not there.
    const BadOpen bad[] = {{0, 31, 0, T10s, EARG}, {0, 5, 1, T10s, EARG}, {0, 5, 0, 18, EARG}, {7, 5, 0, T10s, ENEB}};
    for (const BadOpen &b : bad) {
        EXPECT_EQ(g.dev(b.board, b.pad, b.sad, b.tmo, 1, 0), -1) << b.board << ":" << b.pad;
        EXPECT_EQ(*g.ibsta & ERR, ERR);
        EXPECT_EQ(*g.iberr, b.iberr) << b.board << ":" << b.pad;
    }

    /* Nobody at the address: the open records it, the first transfer fails. */
    int absent = g.dev(1, 8, 0, T10s, 1, 0);
    ASSERT_GT(absent, 0);
    EXPECT_EQ(g.clr(absent) & ERR, ERR);
    EXPECT_EQ(*g.iberr, ENOL);
    g.onl(absent, 0);

    int ud = g.dev(1, 7, 0, T10s, 1, 0);
    ASSERT_GT(ud, 0);
    // The shorter time-out keeps the wait for the missing reply brief.
    ASSERT_EQ(g.tmo(ud, T300ms) & ERR, 0);
    sim.fault("noreply 1");
    // The write still succeeds, because the fault withholds only the reply; the read is what times
    // out.
    EXPECT_EQ(g.write(ud, "KRDG?A\r\n") & ERR, 0);
    EXPECT_EQ(g.read(ud, 99), "");
    EXPECT_EQ(*g.ibsta & (ERR | TIMO), ERR | TIMO);
    EXPECT_EQ(*g.iberr, EABO);

    sim.fault("nolineend 1");
    g.write(ud, "KRDG?A\r\n");
    EXPECT_EQ(g.read(ud, 99), "+10.0000") << "a GPIB reply ends where the read ends";
    EXPECT_EQ(*g.ibsta & (ERR | END), END);

    sim.fault("drop 1");
    // Here the write itself fails, unlike under the noreply fault.
    EXPECT_EQ(g.write(ud, "KRDG?A\r\n") & ERR, ERR);
    EXPECT_EQ(*g.iberr, ENOL);
    g.write(ud, "KRDG?B\r\n"); /* the device is back for the next call */
    EXPECT_EQ(*g.ibsta & ERR, 0);
    EXPECT_EQ(g.read(ud, 99), "+11.0000\r\n");
    g.onl(ud, 0);
}

TEST(GpibStandIn, EachCallFailsWithTheCodeTheSimulatorGivesIt)
{
    InstSim sim(340);
    sim.serve_gpib(2, 3);
    Gpib g;
    ASSERT_TRUE(g.ok());
    const int EBUS = 14;
    struct Case {
        const char *call;
        int code;
    };
    // The arguments used below are valid ones, IBTMO's T10s included, so the code seen must come
    // from the fault and not from a check of the arguments.
    const Case cases[] = {{"IBDEV", ENEB}, {"IBCLR", EBUS}, {"IBTMO", EARG}, {"IBWRT", EBUS}, {"IBRD", EABO}, {"IBONL", EBUS}};
    for (const Case &c : cases) {
        // The other calls need a handle opened before the fault is set; for IBDEV the open is
        // itself the call under test.
        int ud = std::string(c.call) == "IBDEV" ? 0 : g.dev(2, 3, 0, T10s, 1, 0);
        sim.fault(std::string("gpiberr 1 ") + std::to_string(c.code) + " " + c.call);
        int status = 0;
        std::string call = c.call;
        // ibdev returns a handle, not a status word, so the status is fetched from ibsta when it
        // gives -1; an unexpected success leaves 0 and fails the ERR check.
        if (call == "IBDEV")
            status = (ud = g.dev(2, 3, 0, T10s, 1, 0)) == -1 ? *g.ibsta : 0;
        else if (call == "IBCLR")
            status = g.clr(ud);
        else if (call == "IBTMO")
            status = g.tmo(ud, T10s);
        else if (call == "IBWRT")
            status = g.write(ud, "MODE 1\r\n");
        else if (call == "IBRD")
            status = g.rd(ud, nullptr, 0);
        else
            status = g.onl(ud, 0);
        EXPECT_EQ(status & ERR, ERR) << c.call;
        EXPECT_EQ(*g.iberr, c.code) << c.call;
        /* The fault is used up: the same call works now. */
        if (call == "IBDEV")
            ud = g.dev(2, 3, 0, T10s, 1, 0);
        EXPECT_GT(ud, 0) << c.call;
        // This holds for IBONL too: its failed call must have left the unit online, or the clear
        // would fail.
        EXPECT_EQ(g.clr(ud) & ERR, 0) << c.call;
        EXPECT_EQ(g.onl(ud, 0) & ERR, 0) << c.call;
    }
}

} // namespace
