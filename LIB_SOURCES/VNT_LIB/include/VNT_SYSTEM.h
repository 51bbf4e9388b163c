/* VNT_SYSTEM: platform identity, the common security attributes, the write-access
 * check and the once-per-process start of the socket library.
 *
 * Every object that another server process must open (sections, their mutexes,
 * mailslots, events, the GPIB mutex) is created with sys_security_attributes().
 * The platform id decides the legacy (Windows 9x) naming and table layouts of the
 * notification and section modules.
 *
 * Test seams: Wine always reports the NT family and hands out small process ids, so
 * sys_seam_platform_id() and sys_seam_process_id() let a test force the legacy
 * platform or a process id of 0x8000 and above. Nothing but tests calls them. */
#ifndef VNT_SYSTEM_H
#define VNT_SYSTEM_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SYS_PLATFORM_LEGACY 1 /* Windows 9x family */
#define SYS_PLATFORM_NT     2 /* NT family */

int sys_platform_id(void);
int sys_os_major_version(void);
SECURITY_ATTRIBUTES *sys_security_attributes(void);
int sys_write_access(const char *path, uint32_t access);
int send_socket_startup(void);
int send_socket_cleanup(void);

/* The id every module uses for the own process (the seam's, when one is set). */
DWORD sys_process_id(void);

/* Test seams: 0 removes the override. */
void sys_seam_platform_id(int platform_id);
void sys_seam_process_id(DWORD process_id);

#ifdef __cplusplus
}
#endif

#endif
