/* Appends numbered entries to the change history of a directory, as a configuration
 * tool's save does, so that the history tests can run two of these at once on one
 * file and look for lost or mixed entries.
 *
 *     history_writer DIR TAG COUNT EVENT
 *
 * Sets the named event EVENT_ready_TAG once it is up, and waits until the named
 * manual-reset event EVENT is set (so that the test starts the writers together
 * only when both are up, and their appends overlap), then logs COUNT device-setting
 * entries for DIR as user "writer": field TAG, old text the entry's number, new text
 * TAG repeated to 200 characters. Exit code 0, or 2 for wrong arguments and 3 when
 * an event is missing or the start never came. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "VNT_HISTORY.h"

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const char *dir = argv[1], *tag = argv[2];
    int count = atoi(argv[3]);
    std::string ready_name = std::string(argv[4]) + "_ready_" + tag;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name.c_str());
    if (!ready || !SetEvent(ready))
        return 3;
    CloseHandle(ready);
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    if (!go || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(go);

    std::string pad;
    while (pad.size() < 200)
        pad += tag;
    pad.resize(200);
    for (int i = 0; i < count; i++) {
        char number[16];
        snprintf(number, sizeof number, "%d", i);
        history_log(dir, "writer", 0, tag, number, pad.c_str());
    }
    history_close();
    return 0;
}
