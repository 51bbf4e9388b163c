/* A tiny extension library for the binding and configuration tests. The tests copy
 * it under the names the library looks for ("cryva_ex.dll", "calc_ex.dll", ...) into
 * a temporary VNT_BIN (or a planted directory) and read back which file was loaded.
 *
 * Every load counts itself in the environment variable CRYVA_EXT_LOADS, so a test
 * sees how often the library was loaded. Built twice: ext_stub_xml (EXT_STUB_XML)
 * also exports Ex_DoXml, the extra block's offset (from CRYVA_EXT_EXTRA_OFFSET, 0
 * when unset) and an undecorate entry that hands back a buffer of its own. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_EXTLIB.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        char text[16] = "0";
        GetEnvironmentVariableA("CRYVA_EXT_LOADS", text, sizeof text);
        snprintf(text, sizeof text, "%d", atoi(text) + 1);
        SetEnvironmentVariableA("CRYVA_EXT_LOADS", text);
    }
    return TRUE;
}

#ifdef EXT_STUB_XML
extern "C" __declspec(dllexport) void __cdecl Ex_DoXml(void) {}

extern "C" __declspec(dllexport) int __cdecl Ex_Get_Config_Extra_FileOffset(void *, int)
{
    char text[16] = "0";
    GetEnvironmentVariableA("CRYVA_EXT_EXTRA_OFFSET", text, sizeof text);
    return atoi(text);
}

/* Replaces the caller's view by a buffer of its own: the bytes of the plain
 * configuration reversed. */
extern "C" __declspec(dllexport) void __cdecl Ex_Undecorate_Config(DecoratedBuffer *view)
{
    unsigned char *own = (unsigned char *)decorated_alloc(view->size);
    if (!own)
        return;
    for (int i = 0; i < view->size; i++)
        own[i] = ((unsigned char *)view->data)[view->size - 1 - i];
    view->data = own;
    view->allocated = 1;
}
#endif
