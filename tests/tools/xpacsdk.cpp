/* Stand-in for the embedded controller's SDK library: the system only loads it to
 * learn that it runs on that platform, so an empty DLL is all a test needs. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
