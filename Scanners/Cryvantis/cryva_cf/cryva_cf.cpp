/* cryva_cf: the entry points of the configuration dialog library, the plug-in that
 * the server's configuration tool loads to edit this device type's settings. The
 * tool calls the exports (cryva_cf.def fixes their ordinals) with records it owns;
 * every export that shows a dialog or a message box switches the current resource
 * handle to this library for that time (CfResourceScope).
 *
 * Called by the configuration tool (and its stand-in in tests/cf). */
#include "cf_dialog.h"
#include "cryva_cf_ids.h"
#include "VNT_SECDIR.h"
#include "hw_areas.h"

#include "dlg_advance.h"
#include "dlg_ai.h"
#include "dlg_ao.h"
#include "dlg_digital.h"

#include <string.h>

#define EXPORT_BUFFER_SIZE 2048

#define DI_ONLY_ON_340 "Digital Inputs Only Supported on 340"

/* The host passes window handles; one that names no window counts as none. */
static HWND host_window(HWND window)
{
    return window && IsWindow(window) ? window : NULL;
}

/* A channel dialog on the record, modal, owned by `owner`. */
template <class Dialog>
static void run_channel_dialog(HWND owner, HostDeviceRecord *device, int kind, int unused, ChannelConfig *channel,
                               int *changed)
{
    Dialog dialog(owner, device, kind, unused, channel, changed);
    dialog.DoModal();
}

extern "C" {

void DLL_ConfigAdvanDevSpecific(void *, HostDeviceRecord *device, int *changed)
{
    CfResourceScope resources;
    CAdvanceSpec dialog(device, changed);
    dialog.DoModal();
}

void DLL_ConfigChanDevSpecific(HWND parent, HostDeviceRecord *device, int kind, int unused,
                               ChannelConfig *channel, int *changed)
{
    CfResourceScope resources;
    HWND owner = host_window(parent);
    switch (kind) {
    case KIND_AI:
        run_channel_dialog<CChanDevSpec>(owner, device, kind, unused, channel, changed);
        break;
    case KIND_DI:
        if (host_device_model(device) != MODEL_340) {
            cf_message_box(owner, DI_ONLY_ON_340, MB_ICONERROR);
            break;
        }
        run_channel_dialog<CDIChanDevSpec>(owner, device, kind, unused, channel, changed);
        break;
    case KIND_AO:
        run_channel_dialog<CAOChanDevSpec>(owner, device, kind, unused, channel, changed);
        break;
    case KIND_DO:
        run_channel_dialog<CDOChanDevSpec>(owner, device, kind, unused, channel, changed);
        break;
    default:
        break;
    }
}

void DLL_Debug_Available(void)
{
}

static HostDeviceRecord *context_device(const ImportExportContext *context)
{
    HostDeviceRecord *device;
    memcpy(&device, (const uint8_t *)context + HOST_CONTEXT_DEVICE_OFFSET, sizeof device);
    return device;
}

int DLL_ExportEx(ImportExportContext *context, int, int *length, char *buffer)
{
    if (!buffer)
        return 0;
    *length = 0;
    memset(buffer, 0, EXPORT_BUFFER_SIZE);
    if (!context || !context_device(context))
        return -1;
    /* This device type exports no channel text: the empty text stands. */
    return 0;
}

int DLL_ImportEx(ImportExportContext *context, int index, const char *text)
{
    if (!text || !context)
        return -1;
    HostDeviceRecord *device = context_device(context);
    if (!device)
        return -1;
    /* The kind indexes the device's array table and the index its array: neither
     * may reach a record the host does not have. */
    int32_t kind;
    memcpy(&kind, (const uint8_t *)context + HOST_CONTEXT_KIND_OFFSET, sizeof kind);
    if (kind < 0 || kind >= HOST_CHANNEL_KINDS || index < 0)
        return -1;
    uint8_t *array;
    memcpy(&array, (const uint8_t *)device + HOST_CHANNEL_ARRAYS_OFFSET + (size_t)kind * sizeof array,
           sizeof array);
    if (!array)
        return -1;
    ChannelConfig *channel = (ChannelConfig *)(array + (size_t)index * CHAN_RECORD_SIZE);
    if (channel->Type != 0)
        return 0;
    /* Cleared whatever the text holds: the tool imports no hardware settings. */
    memset(&channel->analog.Analogue, 0, sizeof channel->analog.Analogue);
    const char *marker = (const char *)device + HOST_MARKER_TEXT_OFFSET;
    return text[0] && strstr(text, marker) ? 0 : -1;
}

void DLL_PasteChannel(int, int, int, int, ChannelConfig *target, const ChannelConfig *source, int *changed)
{
    if (target->Type != source->Type) {
        CfResourceScope resources;
        cf_message_box(NULL, cf_load_string(IDS_PASTE_DIFFERENT).c_str(), MB_ICONEXCLAMATION);
        return;
    }
    memmove(target, source, CHAN_RECORD_SIZE);
    *changed = 1;
}

void DLL_SetHostApplication(const void *application)
{
    host_set_application(application);
}

HINSTANCE DLL_CurrentResourceHandle(void)
{
    return cf_resource_handle();
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        cf_module_init(module);
    return TRUE;
}

}  // extern "C"
