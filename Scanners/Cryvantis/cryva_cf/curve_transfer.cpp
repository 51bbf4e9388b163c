/* curve_transfer: a sensor curve between a curve file and the instrument. See
 * curve_transfer.h. */
#include "curve_transfer.h"

#include "link.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

/* Ends an operation that has the link open: closes it and keeps the error of the
 * step that failed (closing sends "ABORT" and may set errno again). */
int fail_closed(const char **message, const char *text)
{
    int error = errno;
    link_close();
    *message = text;
    errno = error;
    return -1;
}

int send_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
int send_line(const char *format, ...)
{
    char command[1024]; /* "%f" of any double fits: nothing fails here once "CRVDEL" went out */
    va_list args;
    va_start(args, format);
    int n = vsnprintf(command, sizeof command, format, args);
    va_end(args);
    if (n < 0 || n >= (int)sizeof command) {
        errno = EINVAL;
        return -1;
    }
    return link_write(command, n);
}

/* The instrument answers past the curve's end with a zero point. */
bool zero_point(const char *reply)
{
    int a, b, c, d;
    return sscanf(reply, "%d.%d,%d.%d", &a, &b, &c, &d) == 4 && a == 0 && b == 0 && c == 0 && d == 0;
}

void cut_line_end(char *text)
{
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n'))
        text[--n] = '\0';
}

} // namespace

extern "C" {

int curve_load(const ConnectionSettings *settings, int slot, const char *path, const char **message)
{
    Curve curve;
    if (curve_file_read(path, &curve, message) != 0)
        return -1;
    if (link_open(settings) != 0) {
        *message = LINK_MSG_OPEN;
        return -1;
    }
    if (send_line("CRVDEL %d\r\n", slot) != 0 ||
        send_line("CRVHDR %d,%s,%s,%c,%s,%c\r\n", slot, curve.name, curve.serial, curve.format, curve.limit,
                  curve.coefficient) != 0)
        return fail_closed(message, LINK_MSG_SEND);
    for (int i = 0; i < curve.count; i++)
        if (send_line("CRVPT %d,%d,%f,%f\r\n", slot, i + 1, curve.points[i].units, curve.points[i].temperature) != 0)
            return fail_closed(message, LINK_MSG_SEND);
    link_close();
    return 0;
}

int curve_save(const ConnectionSettings *settings, int slot, CurvePathChooser choose, void *context,
               const char **message)
{
    if (link_open(settings) != 0) {
        *message = LINK_MSG_OPEN;
        return -1;
    }
    char reply[CURVE_LINE_MAX + 1];
    if (send_line("CRVHDR?%d\r\n", slot) != 0)
        return fail_closed(message, LINK_MSG_SEND);
    if (link_read(reply, CURVE_LINE_MAX) != 0)
        return fail_closed(message, LINK_MSG_READ);
    CurveHeader header;
    if (curve_header_split(reply, &header) != 0) {
        errno = EINVAL;
        return fail_closed(message, CURVE_MSG_BAD_HEADER);
    }
    char path[MAX_PATH] = "";
    if (choose(context, &header, path, sizeof path) != 0 || !path[0]) {
        link_close();
        return 1;
    }
    CurveFileOut out;
    if (curve_out_create(&out, path, message) != 0)
        return fail_closed(message, *message);

    static CurveReplies replies; /* 20 kB; one dialog at a time on the UI thread */
    memset(&replies, 0, sizeof replies);
    for (int point = 1; replies.count < CURVE_POINTS_MAX; point++) {
        char *slot_reply = replies.reply[replies.count];
        const char *problem = NULL;
        if (send_line("CRVPT?%d,%d\r\n", slot, point) != 0)
            problem = CURVE_MSG_SEND_POINT;
        else if (link_read(slot_reply, CURVE_REPLY_SIZE) != 0)
            problem = CURVE_MSG_READ_POINT;
        else if (zero_point(slot_reply)) {
            memset(slot_reply, 0, CURVE_REPLY_SIZE);
            break;
        } else if (!strchr(slot_reply, ',')) {
            problem = CURVE_MSG_READ_POINT; /* a point is two values: this is no point reply */
            errno = EINVAL;
        }
        if (problem) {
            curve_out_abandon(&out);
            return fail_closed(message, problem);
        }
        cut_line_end(slot_reply); /* the file's rows get their own "\r\n" */
        replies.count++;
    }
    if (curve_out_commit(&out, &header, &replies, message) != 0)
        return fail_closed(message, *message);
    link_close();
    return 0;
}

} // extern "C"
