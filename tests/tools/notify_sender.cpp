/* notify_sender: a second process for the notification tests. Sends the codes
 * first, first + 1, ... (count of them) to a process with notify_send, waiting
 * delay ms before each, and exits 0 only when every send succeeded.
 *
 *   notify_sender PID FIRST COUNT [DELAY_MS] */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "VNT_NOTIFY.h"

static int parse(const char *text, unsigned long *value)
{
    char *end = NULL;

    errno = 0;
    *value = strtoul(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' ? 0 : -1;
}

int main(int argc, char **argv)
{
    unsigned long pid, first, count, delay = 0;

    if (argc < 4 || argc > 5 || parse(argv[1], &pid) < 0 || parse(argv[2], &first) < 0 ||
        parse(argv[3], &count) < 0 || (argc == 5 && parse(argv[4], &delay) < 0)) {
        fprintf(stderr, "usage: notify_sender PID FIRST COUNT [DELAY_MS]\n");
        return 2;
    }
    for (unsigned long i = 0; i < count; i++) {
        if (delay)
            Sleep((DWORD)delay);
        if (notify_send((DWORD)pid, (int)(first + i)) < 0) {
            fprintf(stderr, "notify_sender: send of %lu to %lu failed: %d\n", first + i, pid, errno);
            return 1;
        }
    }
    return 0;
}
