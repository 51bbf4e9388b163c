/* curve_name: the remembered names of user-loaded curves. See curve_name.h. */
#include "curve_name.h"

#include "device_config.h"
#include "link.h"
#include "VNT_REGISTRY.h"

#include <windows.h>

#include <errno.h>
#include <string.h>

extern "C" {

// Works out how many curve slots a model has, and turns a loaded file's path into the short label
// stored in the registry for its slot. A registry failure comes back as -1 with its code in errno.
int curve_slot_count(int model)
{
    switch (model) {
    case MODEL_218: return 28;
    case MODEL_340: return 60;
    case MODEL_350: return 59;
    case MODEL_370: return 20;
    default: return 0;
    }
}

void curve_name_of_file(const char *path, char name[CURVE_SHOWN_NAME_MAX + 1])
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            base = p + 1;
    size_t n = strlen(base);
    if (n > CURVE_SHOWN_NAME_MAX)
        n = CURVE_SHOWN_NAME_MAX;
    // The cut comes before the search for the dot, so a long name may have lost its extension
    // already: "thermometer_left.340" becomes "thermometer_lef", while "probe.a.340" loses only
    // its last part and becomes "probe.a".
    memcpy(name, base, n);
    name[n] = '\0';
    char *dot = strrchr(name, '.');
    if (dot)
        *dot = '\0';
}

int curve_name_remember(int slot, const char *path)
{
    char name[CURVE_SHOWN_NAME_MAX + 1];
    curve_name_of_file(path, name);
    if (!name[0])
        return 0; /* nothing to show: the slot keeps the name it has */
    char value_name[LINK_CURVE_VALUE_NAME_SIZE];
    link_curve_value_name(slot, value_name, sizeof value_name);
    uint32_t type = REG_SZ, size = (uint32_t)strlen(name); /* the characters, no NUL */
    LONG r = registry_access_value(HKEY_LOCAL_MACHINE, LINK_CURVE_KEY, KEY_SET_VALUE, value_name, &type, name, &size);
    if (r != ERROR_SUCCESS) {
        errno = (int)r;
        return -1;
    }
    return 0;
}

} // extern "C"
