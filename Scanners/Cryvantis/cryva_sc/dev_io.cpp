/* Commands, queries and the remote-mode frame of the command sets (see dev_io.h). */
#include "dev_io.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "kind_view.h"
#include "link.h"

namespace {

/* Set while the instrument may be in remote mode by our "MODE 2". */
int remote_frame_open = 0;

/* The scan order of the kinds and each kind's place in it. */
const int scan_order[CHANNEL_KINDS_PER_DEVICE] = {KIND_CI, KIND_DO, KIND_AO, KIND_DI, KIND_AI};

int scan_position(int kind)
{
    for (int i = 0; i < CHANNEL_KINDS_PER_DEVICE; i++)
        if (scan_order[i] == kind)
            return i;
    return -1;
}

/* Formats the command into a buffer that holds the largest one the command sets
 * send and writes it; a command that does not fit is not sent at all. */
int send_command(const char *format, va_list args)
{
    char command[DEV_COMMAND_SIZE];
    int n = vsnprintf(command, DEV_COMMAND_SIZE, format, args);
    if (n < 0 || n >= DEV_COMMAND_SIZE) {
        errno = E2BIG;
        return -1;
    }
    return link_write(command, n);
}

} // namespace

extern "C" int dev_send(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = send_command(format, args);
    va_end(args);
    return rc;
}

extern "C" int dev_query(char *reply, unsigned size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int rc = send_command(format, args);
    va_end(args);
    return rc != 0 ? -1 : link_read(reply, size);
}

extern "C" int dev_kind_present(int kind)
{
    return kind >= 0 && kind < CHANNEL_KINDS_PER_DEVICE && kind_views[kind].data_section != nullptr;
}

extern "C" int dev_remote_on(void)
{
    remote_frame_open = 1;
    return link_write(DEV_REMOTE_ON, (int)strlen(DEV_REMOTE_ON));
}

extern "C" int dev_remote_off(void)
{
    if (link_write(DEV_REMOTE_OFF, (int)strlen(DEV_REMOTE_OFF)) != 0)
        return -1;
    remote_frame_open = 0;
    return 0;
}

extern "C" int dev_remote_frame_open(void)
{
    return remote_frame_open;
}

extern "C" void dev_remote_end(void)
{
    if (!remote_frame_open || link_transport() == LINK_NONE)
        return;
    int code = errno;
    DWORD last = GetLastError();
    dev_remote_off();
    errno = code;
    SetLastError(last);
}

extern "C" int dev_scan_frame_begin(int kind)
{
    int position = scan_position(kind);
    if (position < 0)
        return 0;
    for (int i = 0; i < position; i++)
        if (dev_kind_present(scan_order[i]))
            return 0;
    return dev_remote_on();
}

extern "C" int dev_scan_frame_end(int kind)
{
    int position = scan_position(kind);
    if (position < 0)
        return 0;
    for (int i = position + 1; i < CHANNEL_KINDS_PER_DEVICE; i++)
        if (dev_kind_present(scan_order[i]))
            return 0;
    return dev_remote_off();
}

extern "C" int dev_same_bits(float a, float b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}
