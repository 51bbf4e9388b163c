/* LineProcess: a test's handle on a tool program driven over its stdin and stdout
 * with the protocol of line_server.h (the instrument simulator). It starts the
 * program, sends one command line at a time and reads its reply line; an error
 * reply, a lost program or a missing reply fails the running test (ADD_FAILURE)
 * instead of hanging it. */
#ifndef LINE_CLIENT_H
#define LINE_CLIENT_H

#include <windows.h>

#include <string>

/* How long a command may take before its tool counts as lost. */
const DWORD LINE_REPLY_TIMEOUT_MS = 20000;

class LineProcess {
public:
    /* `what` names the tool in failure messages ("the simulator"). */
    explicit LineProcess(const std::string &what);
    ~LineProcess();                        /* sends "quit" and waits for the exit */
    LineProcess(const LineProcess &) = delete;
    LineProcess &operator=(const LineProcess &) = delete;

    /* Starts exe with the arguments; false (and a test failure) when it cannot. */
    bool start(const std::string &exe, const std::string &arguments);
    bool running() const;
    DWORD pid() const;

    /* One protocol line; the reply's payload after "OK" ("" and a test failure on
     * an error reply). */
    std::string command(const std::string &line);
    /* The same without failing the test on an "ERR" reply: false then, with the
     * tool's message in reply (a lost tool still fails the test). */
    bool try_command(const std::string &line, std::string &reply);

    /* For a tool that ends itself (a command that exits): waits for the exit and
     * gives its code; false when it did not end in time. */
    bool wait_exit(DWORD timeout_ms, DWORD *code);
    /* Sends nothing more: the destructor then only waits for the exit. */
    void close_input();

private:
    std::string what_;
    HANDLE process_ = INVALID_HANDLE_VALUE;
    HANDLE to_tool_ = INVALID_HANDLE_VALUE;
    HANDLE from_tool_ = INVALID_HANDLE_VALUE;
    DWORD pid_ = 0;
    std::string pending_;
    bool read_line(std::string &line);
};

#endif
