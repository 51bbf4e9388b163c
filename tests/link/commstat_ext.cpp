/* A device type's extension library for the statistics tests: its one entry gives
 * the port text. Built twice: as the library beside the tests (COMMSTAT_PORT_TEXT
 * "COM3") and as a library planted in a directory the tests make current, which
 * must never be loaded from there. */
#include <stdio.h>

extern "C" __declspec(dllexport) void Ex_Get_Config_Port(const void *device, int maxLen, char *out)
{
    (void)device;
    snprintf(out, (size_t)maxLen + 1, "%s", COMMSTAT_PORT_TEXT);
}
