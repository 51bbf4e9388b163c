/* VNT_EVENTLOG: one configuration error, one event (source: the product name, id
 * 102, the reporting user's security identifier when it can be found, the text as
 * its one string) or, on the legacy platform, one line of the product's log file,
 * the text's line breaks made blanks.
 *
 * A report runs while its caller is already failing: it keeps errno and the last
 * error as they were and gives up silently on any failure of its own.
 *
 * Module state: the test sink only. */
#include "VNT_EVENTLOG.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_PATHS.h"
#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"
#include "VNT_UTIL.h"

namespace {

EventSink g_sink;

const int USER_NAME_SIZE = 33;  /* at most 32 characters */
const int USER_SID_SIZE = 100;
const int DOMAIN_NAME_SIZE = 33;
/* Another reporter may hold the log file for the moment of its write. */
const int OPEN_ATTEMPTS = 20;
const DWORD OPEN_RETRY_MS = 50;

/* "." (and no name) is this machine: the event log functions want null for it. */
const char *machine_name(const char *server)
{
    return !server || !server[0] || strcmp(server, ".") == 0 ? NULL : server;
}

/* The current user's security identifier in sid, or null when it cannot be had. */
PSID user_sid(BYTE (&sid)[USER_SID_SIZE])
{
    char user[USER_NAME_SIZE], domain[DOMAIN_NAME_SIZE];
    DWORD user_size = sizeof user, sid_size = sizeof sid, domain_size = sizeof domain;
    SID_NAME_USE use;
    if (!GetUserNameA(user, &user_size))
        return NULL;
    if (!LookupAccountNameA(NULL, user, sid, &sid_size, domain, &domain_size, &use))
        return NULL;
    return (PSID)sid;
}

void report_to_event_log(const char *server, int type, const char *text)
{
    const char *product = registry_product_name();
    HANDLE source = RegisterEventSourceA(machine_name(server), product);
    if (!source)
        return;
    BYTE sid[USER_SID_SIZE];
    PSID user = user_sid(sid);
    const char *strings[1] = {text};
    if (g_sink)
        g_sink(product, (WORD)type, 0, EVENT_REPORT_ID, user, text);
    ReportEventA(source, (WORD)type, 0, EVENT_REPORT_ID, user, 1, 0, strings, NULL);
    DeregisterEventSource(source);
}

/* Appending only, with read and write sharing: reporters of several processes each
 * add their whole line at the end, and one that finds the file held by another's
 * open (a legacy reader that shares nothing) tries again for a while. */
HANDLE open_log(const char *path)
{
    for (int attempt = 0;; attempt++) {
        HANDLE f = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (f != INVALID_HANDLE_VALUE)
            return f;
        DWORD error = GetLastError();
        if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || attempt + 1 >= OPEN_ATTEMPTS)
            return INVALID_HANDLE_VALUE;
        Sleep(OPEN_RETRY_MS);
    }
}

void report_to_log_file(const char *text)
{
    /* Only the local machine is ever named; its directory is the bare prefix's. */
    const char *dir = path_lookup("VNT_");
    if (!dir)
        return;
    char path[MAX_PATH + 64];
    int n = snprintf(path, sizeof path, "%s%s.log", dir, registry_product_name());
    if (n < 0 || n >= (int)sizeof path)
        return; /* a cut name would be another file */

    SYSTEMTIME now;
    GetLocalTime(&now);
    size_t size = strlen(text) + 32;
    char *line = (char *)malloc(size);
    if (!line)
        return;
    int len = snprintf(line, size, "%02u:%02u:%02u %02u/%02u/%02u ", now.wHour, now.wMinute, now.wSecond,
                       now.wMonth, now.wDay, now.wYear % 100);
    if (len < 0) {
        free(line);
        return;
    }
    /* The text comes from configuration files: a line break in it would start a line
     * of its own that reads as another report. */
    char *end = text_append_flat(line + len, text, "\r\n");
    memcpy(end, "\r\n", 2);
    len = (int)(end + 2 - line);
    HANDLE f = open_log(path);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(f, line, (DWORD)len, &written, NULL);
        CloseHandle(f);
    }
    free(line);
}

} // namespace

extern "C" {

void event_seam_sink(EventSink sink)
{
    g_sink = sink;
}

void event_report(const char *server, int type, const char *text)
{
    int saved_errno = errno;
    DWORD saved_error = GetLastError();
    if (!text)
        text = "";
    if (sys_platform_id() == SYS_PLATFORM_LEGACY)
        report_to_log_file(text);
    else
        report_to_event_log(server, type, text);
    errno = saved_errno;
    SetLastError(saved_error);
}

} // extern "C"
