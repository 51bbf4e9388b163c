/* VNT_SYSTEM: platform identity, the common security attributes, the directory
 * write-access check and the socket library's start-up.
 *
 * The cached values are built without a lock: the thread that sets the library up
 * (notify_install) takes them first, and they never change afterwards. */
#include "VNT_SYSTEM.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <winsock2.h>

static int seam_platform;     /* test override of the platform id, 0: none */
static DWORD seam_pid;        /* test override of the own process id, 0: none */

static OSVERSIONINFOA platform_info; /* for sys_platform_id */
static int platform_read;
static OSVERSIONINFOA version_info;  /* for sys_os_major_version, its own copy */
static int version_read;

static SECURITY_ATTRIBUTES security_attributes;
static int security_built;

/* Socket library outcome: 0 not started, 1 started, else the start-up's error. */
static int socket_outcome;

void sys_seam_platform_id(int platform_id) { seam_platform = platform_id; }
void sys_seam_process_id(DWORD process_id) { seam_pid = process_id; }

DWORD sys_process_id(void)
{
    return seam_pid ? seam_pid : GetCurrentProcessId();
}

static void read_version(OSVERSIONINFOA *info, int *read)
{
    if (*read)
        return;
    memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = sizeof *info; /* the 148-byte form */
    if (GetVersionExA(info))
        *read = 1;
}

int sys_platform_id(void)
{
    if (seam_platform)
        return seam_platform;
    read_version(&platform_info, &platform_read);
    return (int)platform_info.dwPlatformId;
}

int sys_os_major_version(void)
{
    read_version(&version_info, &version_read);
    return (int)version_info.dwMajorVersion;
}

/* The one descriptor for every object another server process must open:
 * LocalSystem and Administrators get full access; Authenticated Users may read,
 * write, execute and synchronise but not change the DACL, the owner or delete;
 * anonymous logons get nothing (they are in no entry). */
static int build_descriptor(SECURITY_DESCRIPTOR **out)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID system_sid = NULL, admins_sid = NULL, users_sid = NULL;
    SECURITY_DESCRIPTOR *sd = NULL;
    ACL *acl = NULL;
    DWORD error = 0;

    if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system_sid) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &admins_sid) ||
        !AllocateAndInitializeSid(&nt, 1, SECURITY_AUTHENTICATED_USER_RID, 0, 0, 0, 0, 0, 0, 0, &users_sid)) {
        error = GetLastError();
        goto done;
    }

    {
        DWORD acl_size = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                         GetLengthSid(system_sid) + GetLengthSid(admins_sid) + GetLengthSid(users_sid);
        /* Descriptor and ACL in one block: the attributes are never freed. */
        sd = (SECURITY_DESCRIPTOR *)calloc(1, sizeof(SECURITY_DESCRIPTOR) + acl_size);
        if (!sd) {
            error = ERROR_NOT_ENOUGH_MEMORY;
            goto done;
        }
        acl = (ACL *)(sd + 1);
        if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) ||
            !InitializeAcl(acl, acl_size, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system_sid) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, admins_sid) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | SYNCHRONIZE,
                                 users_sid) ||
            !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE)) {
            error = GetLastError();
            goto done;
        }
    }

done:
    /* The ACEs hold copies of the SIDs. */
    if (system_sid) FreeSid(system_sid);
    if (admins_sid) FreeSid(admins_sid);
    if (users_sid) FreeSid(users_sid);
    if (error) {
        free(sd);
        errno = (int)error;
        return -1;
    }
    *out = sd;
    return 0;
}

SECURITY_ATTRIBUTES *sys_security_attributes(void)
{
    SECURITY_DESCRIPTOR *sd;

    if (security_built)
        return &security_attributes;
    if (build_descriptor(&sd) < 0)
        return NULL; /* errno set; the next call tries again */
    security_attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    security_attributes.lpSecurityDescriptor = sd;
    security_attributes.bInheritHandle = FALSE;
    security_built = 1;
    return &security_attributes;
}

int sys_write_access(const char *path, uint32_t access)
{
    const SECURITY_INFORMATION wanted =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD needed = 0;
    PSECURITY_DESCRIPTOR sd = NULL;
    HANDLE token = NULL, impersonation = NULL;
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    PRIVILEGE_SET privileges;
    DWORD privileges_size = sizeof privileges; /* 20 bytes: no privileges */
    DWORD granted = 0, mask = access;
    BOOL status = FALSE;
    int result = 0;

    if (GetFileSecurityA(path, wanted, NULL, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    sd = malloc(needed);
    if (!sd)
        return 0;
    if (!GetFileSecurityA(path, wanted, sd, needed, &needed))
        goto done;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_IMPERSONATE | TOKEN_QUERY | TOKEN_DUPLICATE | STANDARD_RIGHTS_READ,
                          &token))
        goto done;
    if (!DuplicateToken(token, SecurityImpersonation, &impersonation))
        goto done;
    MapGenericMask(&mask, &mapping);
    memset(&privileges, 0, sizeof privileges);
    if (AccessCheck(sd, impersonation, mask, &mapping, &privileges, &privileges_size, &granted, &status))
        result = status ? 1 : 0;

done:
    if (impersonation) CloseHandle(impersonation);
    if (token) CloseHandle(token);
    free(sd);
    return result;
}

int send_socket_startup(void)
{
    if (socket_outcome == 0) {
        WSADATA data;
        int code = WSAStartup(MAKEWORD(1, 1), &data);
        socket_outcome = code == 0 ? 1 : code;
    }
    if (socket_outcome == 1)
        return 1;
    SetLastError((DWORD)socket_outcome | 0xF0000);
    return 0;
}

int send_socket_cleanup(void)
{
    int result = WSACleanup();
    /* Forget the outcome so that a later start-up really starts the library again. */
    socket_outcome = 0;
    return result;
}
