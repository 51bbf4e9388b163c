/*
 * Exercises the process-wide platform queries, the shared security descriptor, the directory write
 * probe and the socket start-up against the running Windows system. The platform and process ids
 * are overridden through seams, which hold their value until zero is passed, so the test resets
 * them before it ends. The descriptor is read back entry by entry and compared as text and mask.
 * winsock2.h comes first because windows.h would otherwise bring in the older winsock.h, whose
 * declarations clash with it.
 */
#include <winsock2.h>
#include <gtest/gtest.h>

#include <aclapi.h>
#include <string>
#include <vector>

#include "VNT_SYSTEM.h"

TEST(Platform, NtFamilyUnlessTheSeamForcesTheLegacyOne)
{
    EXPECT_EQ(sys_platform_id(), SYS_PLATFORM_NT);
    EXPECT_GE(sys_os_major_version(), 5);
    sys_seam_platform_id(SYS_PLATFORM_LEGACY);
    EXPECT_EQ(sys_platform_id(), SYS_PLATFORM_LEGACY);
    sys_seam_platform_id(0);
    EXPECT_EQ(sys_platform_id(), SYS_PLATFORM_NT);

    EXPECT_EQ(sys_process_id(), GetCurrentProcessId());
    sys_seam_process_id(0x8123);
    EXPECT_EQ(sys_process_id(), 0x8123u);
    sys_seam_process_id(0);
}

namespace {

struct Ace { std::string sid; DWORD mask; };

// Prints the last authority byte only, which is enough for the small authorities compared here.
// Administrators has authority 5 and sub-authorities 32 and 544, giving "S-1-5-32-544".
std::string sid_text(PSID sid)
{
    SID_IDENTIFIER_AUTHORITY *auth = GetSidIdentifierAuthority(sid);
    std::string s = "S-1-" + std::to_string(auth->Value[5]);
    for (DWORD i = 0; i < *GetSidSubAuthorityCount(sid); i++)
        s += "-" + std::to_string(*GetSidSubAuthority(sid, i));
    return s;
}

} // namespace

TEST(SecurityAttributes, OneDescriptorWithLimitedRightsForAuthenticatedUsers)
{
    SECURITY_ATTRIBUTES *sa = sys_security_attributes();
    ASSERT_NE(sa, nullptr);
    // A second call must return the same pointer, so callers share one structure and must not free
    // or alter it.
    EXPECT_EQ(sys_security_attributes(), sa);
    EXPECT_FALSE(sa->bInheritHandle);
    ASSERT_TRUE(IsValidSecurityDescriptor(sa->lpSecurityDescriptor));

    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    std::vector<Ace> aces;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, (void **)&ace));
        // The type is checked before SidStart is used, since other entry types can lay out their
        // fields differently.
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        aces.push_back({sid_text(&ace->SidStart), ace->Mask});
    }
    ASSERT_EQ(aces.size(), 3u);
    EXPECT_EQ(aces[0].sid, "S-1-5-18"); /* LocalSystem */
    EXPECT_EQ(aces[0].mask, (DWORD)GENERIC_ALL);
    EXPECT_EQ(aces[1].sid, "S-1-5-32-544"); /* Administrators */
    EXPECT_EQ(aces[1].mask, (DWORD)GENERIC_ALL);
    EXPECT_EQ(aces[2].sid, "S-1-5-11"); /* Authenticated Users */
    EXPECT_EQ(aces[2].mask, (DWORD)(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | SYNCHRONIZE));
    EXPECT_EQ(aces[2].mask & (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_ALL), 0u);
    for (auto &a : aces)
        EXPECT_NE(a.sid, "S-1-5-7") << "anonymous logons get nothing";

    /* The descriptor really is usable for a named object. */
    HANDLE m = CreateMutexA(sa, FALSE, "cryva_test_sa_mutex");
    EXPECT_NE(m, nullptr);
    CloseHandle(m);
}

TEST(WriteAccess, ExistingDirectoryYesMissingDirectoryNo)
{
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
    EXPECT_EQ(sys_write_access(temp, GENERIC_WRITE), 1);
    EXPECT_EQ(sys_write_access("C:\\no\\such\\directory\\here", GENERIC_WRITE), 0);
}

TEST(SocketStartup, StartsOnceAndAgainAfterCleanup)
{
    EXPECT_EQ(send_socket_startup(), 1);
    EXPECT_EQ(send_socket_startup(), 1);
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    closesocket(s);

    // One cleanup follows two successful start-ups, and the next start-up must still yield a
    // usable socket.
    EXPECT_EQ(send_socket_cleanup(), 0);
    /* A later start-up must really start the library again. */
    EXPECT_EQ(send_socket_startup(), 1);
    s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
    if (s != INVALID_SOCKET)
        closesocket(s);
    send_socket_cleanup();
}
