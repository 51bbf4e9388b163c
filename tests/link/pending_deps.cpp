/* Until the channel value publishers and the extension-library binding are merged,
 * the link tests link against these refusing definitions so that the communication
 * statistics (which the link calls) can be linked at all; the link tests never open
 * the statistics, so none of these is ever called. Removed when both land. */
#include "VNT_EXTLIB.h"
#include "VNT_PUBLISH.h"

#include <errno.h>

extern "C" {
int pub_digital(const ChannelPrefix *, int, int, const uint32_t *) { errno = ENOSYS; return -1; }
int pub_digital_forced(const ChannelPrefix *, int, int, const uint32_t *) { errno = ENOSYS; return -1; }
int pub_analog(const ChannelPrefix *, int, int, const float *) { errno = ENOSYS; return -1; }
int pub_analog_forced(const ChannelPrefix *, int, int, const float *) { errno = ENOSYS; return -1; }
HMODULE ext_load_library_named(const char *) { return nullptr; }
FARPROC ext_entry(HMODULE, const char *) { return nullptr; }
}
