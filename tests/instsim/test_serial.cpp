/* Tests of the simulator's serial transport over a pty pair of scripts/ptys.sh
 * (pair 1: this test opens COM21, the simulator COM41), with the port set up as
 * the link sets it up, 7 data bits and odd parity included. */
#include <gtest/gtest.h>

#include <windows.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "instsim_client.h"

using instsim::InstSim;

namespace {

/* The port opened and set up the way the instrument link does it. */
class SerialPeer {
public:
    SerialPeer(const char *port, BYTE data_bits, BYTE parity)
    {
        h_ = CreateFileA((std::string("\\\\.\\") + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0,
                         NULL);
        if (h_ == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "cannot open " << port << ": error " << GetLastError();
            return;
        }
        PurgeComm(h_, PURGE_TXCLEAR);
        PurgeComm(h_, PURGE_RXCLEAR);
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        EXPECT_TRUE(GetCommState(h_, &dcb)) << "error " << GetLastError();
        dcb.BaudRate = 9600;
        dcb.ByteSize = data_bits;
        dcb.Parity = parity;
        dcb.fParity = parity != NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = dcb.fInX = FALSE;
        EXPECT_TRUE(SetCommState(h_, &dcb)) << "SetCommState on " << port << ": error " << GetLastError();
    }
    ~SerialPeer()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    void send_text(const std::string &text)
    {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(h_, text.data(), (DWORD)text.size(), &written, NULL) && written == text.size());
    }
    /* Polls as the link does, until LF or the time-out. */
    std::string read_line(DWORD timeout_ms = 5000)
    {
        std::string got;
        DWORD start = GetTickCount();
        while (GetTickCount() - start < timeout_ms && (got.empty() || got.back() != '\n')) {
            DWORD errors = 0, n = 0;
            COMSTAT stat = {};
            if (!ClearCommError(h_, &errors, &stat))
                break;
            if (stat.cbInQue == 0) {
                Sleep(10);
                continue;
            }
            char buf[256];
            if (!ReadFile(h_, buf, stat.cbInQue < sizeof buf ? stat.cbInQue : sizeof buf, &n, NULL))
                break;
            got.append(buf, n);
        }
        return got;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
};

bool ptys_ready()
{
    return getenv("CRYVA_PTYS") != nullptr;
}

TEST(InstsimSerial, TheSimulatorAnswersOverAPtyPairInEitherFormatAndAfterAReopen)
{
    if (!ptys_ready())
        GTEST_SKIP() << "no pty pairs (scripts/test.sh starts them with scripts/ptys.sh)";
    InstSim sim(218);
    sim.open_serial("COM41");
    sim.reading("3", "kelvin", 1.5);
    {
        SerialPeer peer("COM21", 7, ODDPARITY);
        peer.send_text("KRDG?3\r\n");
        EXPECT_EQ(peer.read_line(), "+1.5000\r\n");
    }
    /* The link opens the port again at every re-initialisation. */
    Sleep(500);
    {
        SerialPeer peer("COM21", 7, ODDPARITY);
        peer.send_text("KRDG?3\r\n");
        EXPECT_EQ(peer.read_line(), "+1.5000\r\n");
        sim.fault("extra 1 X%0D%0A");
        peer.send_text("KRDG?3\r\n");
        EXPECT_EQ(peer.read_line(), "+1.5000\r\nX\r\n") << "the extra bytes come in the reply's own write";
    }
    {
        SerialPeer peer("COM21", 8, NOPARITY);
        peer.send_text("MODE 1\r\nMODE?\r\n");
        EXPECT_EQ(peer.read_line(), "1\r\n");
    }
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"KRDG?3\r\n", "KRDG?3\r\n", "KRDG?3\r\n", "MODE 1\r\n", "MODE?\r\n"}));
}

} // namespace
