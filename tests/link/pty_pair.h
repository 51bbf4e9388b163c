/* A pair of connected serial ports for a test: socat joins two ptys and links them
 * into the Wine prefix's dosdevices as COM<a> and COM<b>, so the link opens one end
 * as a real serial port and the test's peer the other. Each test uses numbers of its
 * own, from 61 up (scripts/ptys.sh keeps 21..48 for the simulator's pairs). socat
 * is ended when the pair goes (and in any case after two minutes). */
#ifndef PTY_PAIR_H
#define PTY_PAIR_H

#include <windows.h>

#include <string>

class PtyPair {
public:
    PtyPair(int a, int b);
    ~PtyPair();
    /* True once both ports can be opened; the peer's end stays open in peer(). */
    bool ready() const { return peer_ != INVALID_HANDLE_VALUE; }
    HANDLE peer() const { return peer_; }
    std::string link_port() const { return "COM" + std::to_string(a_); }
    /* Closes the peer's end, for a peer that opens it by name itself. */
    void close_peer();

private:
    int a_, b_;
    std::string pid_file_;
    HANDLE peer_ = INVALID_HANDLE_VALUE;
    HANDLE keep_ = INVALID_HANDLE_VALUE; /* the link's end, held open */
};

#endif
