/* plant_pipe: the scripted request pipe of the plant (see plant_pipe.h).
 *
 * A listener thread keeps one free pipe instance waiting for a client; each
 * accepted client gets a thread of its own that reads one request message at a
 * time and answers it from the script. All waits are overlapped and also wait for
 * the stop event, so a stop ends every thread whatever it is blocked in. */
#include "plant_pipe.h"

#include <windows.h>
#include <string.h>

#include <mutex>

namespace {

const char PIPE_PATH[] = "\\\\.\\pipe\\vantorel";
const DWORD PIPE_BUFFER = 65536;
const size_t REQUEST_MAX = 65536;

struct Row {
    std::string match;
    int left; /* uses left; 0 at the start: always */
    bool always;
    PlantPipeMode mode;
    std::vector<uint8_t> bytes;
};

std::mutex g_mutex; /* guards everything below but the thread handles' waits */
std::vector<Row> g_rows;
std::vector<std::vector<uint8_t>> g_requests;
int g_connections;
HANDLE g_stop;
HANDLE g_listener;
std::vector<HANDLE> g_threads;
std::vector<HANDLE> g_drops; /* one manual-reset event per connection: end it now */

/* Waits for an overlapped operation, the stop event or the connection's drop event
 * (null for the listener): true when the operation completed. */
bool finish(HANDLE pipe, OVERLAPPED *ov, BOOL started, DWORD *done, HANDLE drop = NULL)
{
    if (!started && GetLastError() != ERROR_IO_PENDING && GetLastError() != ERROR_MORE_DATA)
        return false;
    HANDLE waits[3] = {ov->hEvent, g_stop, drop};
    if (WaitForMultipleObjects(drop ? 3 : 2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, ov, done, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, ov, done, FALSE) != 0;
}

bool pipe_write(HANDLE pipe, const uint8_t *bytes, DWORD n, HANDLE drop)
{
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD done = 0;
    bool ok = ov.hEvent && finish(pipe, &ov, WriteFile(pipe, bytes, n, NULL, &ov), &done, drop) && done == n;
    if (ov.hEvent)
        CloseHandle(ov.hEvent);
    return ok;
}

/* One whole message (pieces of a message longer than the read are joined). */
bool pipe_read(HANDLE pipe, std::vector<uint8_t> &message, HANDLE drop)
{
    message.clear();
    OVERLAPPED ov = {};
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    bool ok = ov.hEvent != NULL;
    while (ok) {
        uint8_t piece[4096];
        DWORD done = 0;
        ResetEvent(ov.hEvent);
        BOOL started = ReadFile(pipe, piece, sizeof piece, NULL, &ov);
        bool complete = finish(pipe, &ov, started, &done, drop);
        DWORD error = complete ? 0 : GetLastError();
        if (!complete && error != ERROR_MORE_DATA) {
            ok = false;
            break;
        }
        message.insert(message.end(), piece, piece + done);
        if (message.size() > REQUEST_MAX)
            ok = false;
        else if (complete)
            break;
    }
    if (ov.hEvent)
        CloseHandle(ov.hEvent);
    return ok;
}

/* The row for a request (its use counted), or false: an empty reply. */
bool pick(const std::vector<uint8_t> &request, Row &out)
{
    std::string text((const char *)request.data(), strnlen((const char *)request.data(), request.size()));
    std::lock_guard<std::mutex> hold(g_mutex);
    g_requests.push_back(request);
    for (Row &row : g_rows) {
        if (row.match != "*" && row.match != text)
            continue;
        if (!row.always && row.left == 0)
            continue;
        if (!row.always)
            row.left--;
        out = row;
        return true;
    }
    return false;
}

struct Client {
    HANDLE pipe, drop;
};

DWORD WINAPI serve_client(void *arg)
{
    Client client = *(Client *)arg;
    delete (Client *)arg;
    HANDLE pipe = client.pipe;
    std::vector<uint8_t> request;
    bool silent = false;
    while (pipe_read(pipe, request, client.drop)) {
        Row row;
        if (!pick(request, row)) {
            if (!pipe_write(pipe, NULL, 0, client.drop))
                break;
            continue;
        }
        if (row.mode == PIPE_CLOSE)
            break;
        if (row.mode == PIPE_SILENT) {
            silent = true;
            break;
        }
        if (!pipe_write(pipe, row.bytes.data(), (DWORD)row.bytes.size(), client.drop))
            break;
    }
    if (silent) {
        HANDLE waits[2] = {g_stop, client.drop};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

HANDLE new_instance(void)
{
    return CreateNamedPipeA(PIPE_PATH, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER,
                            PIPE_BUFFER, 0, NULL);
}

/* arg: the first instance, made before the serve returned, so that a client may
 * open the pipe as soon as the plant has answered. */
DWORD WINAPI listen(void *arg)
{
    HANDLE next = (HANDLE)arg;
    for (;;) {
        HANDLE pipe = next ? next : new_instance();
        next = NULL;
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        OVERLAPPED ov = {};
        ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
        DWORD done = 0;
        BOOL started = ConnectNamedPipe(pipe, &ov);
        bool connected = (!started && GetLastError() == ERROR_PIPE_CONNECTED) || finish(pipe, &ov, started, &done);
        CloseHandle(ov.hEvent);
        if (!connected || WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0) {
            CloseHandle(pipe);
            return 0;
        }
        /* The next free instance and the count come before the client's thread:
         * once that thread answers, the client may ask for the count or open the
         * pipe again at once (after a close), and must find both up to date. */
        next = new_instance();
        if (next == INVALID_HANDLE_VALUE)
            next = NULL; /* made again at the top of the loop, which ends on a failure */
        std::lock_guard<std::mutex> hold(g_mutex);
        g_connections++;
        HANDLE drop = CreateEventA(NULL, TRUE, FALSE, NULL);
        Client *client = drop ? new Client{pipe, drop} : NULL;
        HANDLE thread = client ? CreateThread(NULL, 0, serve_client, client, 0, NULL) : NULL;
        if (thread) {
            g_threads.push_back(thread);
            g_drops.push_back(drop);
        } else {
            delete client;
            if (drop)
                CloseHandle(drop);
            CloseHandle(pipe);
        }
    }
}

} // namespace

int plant_pipe_serve(std::string &err)
{
    plant_pipe_stop();
    std::lock_guard<std::mutex> hold(g_mutex);
    g_rows.clear();
    g_requests.clear();
    g_connections = 0;
    g_stop = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE first = g_stop ? new_instance() : INVALID_HANDLE_VALUE;
    g_listener = first != INVALID_HANDLE_VALUE ? CreateThread(NULL, 0, listen, first, 0, NULL) : NULL;
    if (!g_listener) {
        err = "cannot start the pipe: error " + std::to_string(GetLastError());
        if (first != INVALID_HANDLE_VALUE)
            CloseHandle(first);
        if (g_stop)
            CloseHandle(g_stop);
        g_stop = NULL;
        return -1;
    }
    return 0;
}

void plant_pipe_stop(void)
{
    if (!g_stop)
        return;
    SetEvent(g_stop);
    WaitForSingleObject(g_listener, INFINITE);
    CloseHandle(g_listener);
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        threads.swap(g_threads);
    }
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    for (HANDLE d : g_drops)
        CloseHandle(d);
    g_drops.clear();
    CloseHandle(g_stop);
    g_stop = NULL;
    g_listener = NULL;
}

void plant_pipe_drop(void)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    for (HANDLE d : g_drops)
        SetEvent(d);
}

int plant_pipe_row(const std::string &match, int times, PlantPipeMode mode, const std::vector<uint8_t> &bytes,
                   size_t size, std::string &err)
{
    if (times < 0) {
        err = "the number of uses must not be negative";
        return -1;
    }
    Row row{match, times, times == 0, mode, bytes};
    if (mode == PIPE_OVERSIZE)
        row.bytes.assign(size, 'x');
    std::lock_guard<std::mutex> hold(g_mutex);
    g_rows.push_back(row);
    return 0;
}

std::vector<std::vector<uint8_t>> plant_pipe_requests(void)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_requests;
}

int plant_pipe_connections(void)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_connections;
}
