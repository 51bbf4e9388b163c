/* VNT_PATHS: turns a path name (VNT_CURRENT_CONFIG, VNT_BIN, "EXPORTED_DATA", ...)
 * into a directory. Called by the driver, the logger, the configuration readers and
 * the dialogs whenever they need one of the system's directories.
 *
 * The site names its directories through environment variables; a variable may
 * instead point at a registry value ("%\LocalMachine\key path\value%") so that one
 * setting serves every process. An unset variable means the directory of that name
 * below the product's root. The three directories the system writes user data into
 * must be usable by whoever runs the program, so they are created when missing and,
 * when not writable, replaced by a per-user directory.
 *
 * Every result is formatted with its buffer's bound; a result that would not fit is
 * refused (errno EINVAL) rather than cut, since a cut path names another directory;
 * registry values count only when they are texts that fit.
 * The values read here are used as directories by the callers, never run. */
#include "VNT_PATHS.h"

#include "VNT_REGISTRY.h"
#include "VNT_SYSTEM.h"
#include "VNT_UTIL.h"

#include <windows.h>
#include <shlobj.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

const size_t LOOKUP_SIZE = 257;
const size_t ROOT_SIZE = 260;
const size_t FALLBACK_SIZE = 260;
/* The largest value an environment variable can hold, and its NUL. */
const size_t ENV_SIZE = 32768;
/* A name must leave room for what the older layouts append to it. */
const size_t NAME_MAX_LENGTH = 256 - 7;

const char PREFIX_CURRENT[] = "VNT_";
const char PREFIX_OLD[] = "QD2_";
const size_t PREFIX_LENGTH = 4;
const char ROOT_VALUE[] = "Root:";
const char TSCLIENT_TEMP[] = "\\\\tsclient\\c\\Temp";
const char MAKER_DIR[] = "Velmorquist";

struct RootName {
    const char *name;
    HKEY key;
};

const RootName ROOT_NAMES[] = {
    {"ClassesRoot", HKEY_CLASSES_ROOT},         {"CurrentUser", HKEY_CURRENT_USER},
    {"LocalMachine", HKEY_LOCAL_MACHINE},       {"Users", HKEY_USERS},
    {"PerformanceData", HKEY_PERFORMANCE_DATA}, {"CurrentConfig", HKEY_CURRENT_CONFIG},
    {"DynData", HKEY_DYN_DATA},
};

struct PathsState {
    char name[LOOKUP_SIZE];         /* the name with "QD2_" made "VNT_" */
    char lookup[LOOKUP_SIZE];       /* path_lookup's own results */
    char root[ROOT_SIZE];           /* path_root_of's result */
    char fallback[FALLBACK_SIZE];   /* path_resolve's per-user directory */
    char env[ENV_SIZE];             /* the variable's value as read */
    char indirection[ENV_SIZE];     /* the value cut into root, key and value name */
};

PathsState g_paths;

int has_prefix(const char *text, const char *prefix)
{
    return _strnicmp(text, prefix, strlen(prefix)) == 0;
}

/* The name without a leading "VNT_" (or the older "QD2_"); other names whole. */
const char *name_without_prefix(const char *name)
{
    return has_prefix(name, PREFIX_CURRENT) || has_prefix(name, PREFIX_OLD) ? name + PREFIX_LENGTH : name;
}

/* The value of an environment variable into g_paths.env: 1 when it is set. Read
 * through Win32 so that what SetEnvironmentVariable put there is seen. */
int read_variable(const char *name)
{
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableA(name, g_paths.env, (DWORD)sizeof g_paths.env);
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return 0;
    if (n >= sizeof g_paths.env)
        return 0; /* cannot happen: no value is longer than the buffer */
    if (n == 0)
        g_paths.env[0] = '\0'; /* set to the empty text */
    return 1;
}

HKEY root_key_of(const char *name, size_t length)
{
    for (const RootName &r : ROOT_NAMES)
        if (strlen(r.name) == length && _strnicmp(name, r.name, length) == 0)
            return r.key;
    return NULL;
}

/* "%\Root\key path\value%": the registry's text in the lookup buffer, or null when
 * the value does not have that form or cannot be read. */
const char *read_indirection(const char *value)
{
    size_t n = strlen(value);
    if (n < 2 || value[0] != '%' || value[n - 1] != '%')
        return NULL;
    char *inner = g_paths.indirection;
    memcpy(inner, value + 1, n - 2);
    inner[n - 2] = '\0';
    if (inner[0] != '\\')
        return NULL;
    char *key_path = strchr(inner + 1, '\\');
    char *value_name = strrchr(inner, '\\');
    if (!key_path || value_name == key_path)
        return NULL;
    HKEY root = root_key_of(inner + 1, (size_t)(key_path - (inner + 1)));
    if (!root)
        return NULL;
    *key_path++ = '\0';
    *value_name++ = '\0';
    if (registry_read_text(root, key_path, value_name, g_paths.lookup, LOOKUP_SIZE) != ERROR_SUCCESS)
        return NULL;
    return g_paths.lookup;
}

/* The directory of that name below the product's root, in upper case. */
const char *default_directory(const char *name)
{
    const char *root = path_root();
    if (!root)
        return NULL;
    if (text_format_bounded(g_paths.lookup, LOOKUP_SIZE, "%s\\%s", root, name_without_prefix(name)) < 0)
        return NULL;
    return text_upper_n(g_paths.lookup, (int)strlen(g_paths.lookup));
}

int is_user_data(const char *base)
{
    return _stricmp(base, "REPLAY_OPTIONS") == 0 || _stricmp(base, "EXPORTED_DATA") == 0 ||
           _stricmp(base, "EXPORTED_IMAGES") == 0;
}

int is_exported(const char *base)
{
    return _stricmp(base, "EXPORTED_DATA") == 0 || _stricmp(base, "EXPORTED_IMAGES") == 0;
}

int writable(const char *path)
{
    return sys_write_access(path, GENERIC_WRITE);
}

/* Appends "\part" to the fallback path and creates that level when the process may
 * not write to it. 0, or -1 with errno EINVAL when the path does not fit. */
int append_level(const char *part)
{
    size_t used = strlen(g_paths.fallback);
    if (text_format_bounded(g_paths.fallback + used, FALLBACK_SIZE - used, "\\%s", part) < 0)
        return -1;
    /* A level that cannot be made is found out by the caller using the path. */
    if (!writable(g_paths.fallback))
        CreateDirectoryA(g_paths.fallback, NULL);
    return 0;
}

/* The per-user directory local application data\Velmorquist\<product>\<base>. */
const char *user_fallback(const char *path, const char *base)
{
    HRESULT hr = SHGetFolderPathA(NULL, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, NULL, SHGFP_TYPE_CURRENT,
                                  g_paths.fallback);
    if (FAILED(hr))
        return path;
    g_paths.fallback[FALLBACK_SIZE - 1] = '\0';
    if (append_level(MAKER_DIR) < 0 || append_level(registry_product_name()) < 0 || append_level(base) < 0)
        return NULL;
    return g_paths.fallback;
}

/* The name with the older prefix "QD2_" made "VNT_", in g_paths.name. */
const char *normalised_name(const char *name)
{
    const char *rest = has_prefix(name, PREFIX_OLD) ? name + PREFIX_LENGTH : NULL;
    if (rest)
        text_format_bounded(g_paths.name, sizeof g_paths.name, "%s%s", PREFIX_CURRENT, rest);
    else
        text_format_bounded(g_paths.name, sizeof g_paths.name, "%s", name);
    return g_paths.name;
}

} // namespace

extern "C" {

const char *path_lookup(const char *name)
{
    if (strlen(name) > NAME_MAX_LENGTH) {
        errno = EINVAL;
        return NULL;
    }
    name = normalised_name(name);
    if (!read_variable(name))
        return default_directory(name);
    const char *registry_text = read_indirection(g_paths.env);
    return registry_text ? registry_text : g_paths.env;
}

const char *path_resolve(const char *name)
{
    const char *path = path_lookup(name);
    if (!path)
        return NULL;
    /* The base name as the caller wrote it: it names the fallback directory. */
    const char *base = name_without_prefix(name);
    if (!is_user_data(base))
        return path;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryA(path, sys_security_attributes()); /* the write check below decides */
    if (writable(path))
        return path;
    if (is_exported(base) && GetSystemMetrics(SM_REMOTESESSION) && writable(TSCLIENT_TEMP))
        return TSCLIENT_TEMP;
    return user_fallback(path, base);
}

const char *path_root(void)
{
    return path_root_of(registry_product_name());
}

const char *path_root_of(const char *product)
{
    char drive = path_root_drive();
    char value[ROOT_SIZE];
    if (registry_read_product_text(product, ROOT_VALUE, value, sizeof value) == ERROR_SUCCESS) {
        memcpy(g_paths.root, value, sizeof value);
        return g_paths.root;
    }
    int r = drive == '\\' ? text_format_bounded(g_paths.root, ROOT_SIZE, "\\%s", product)
                          : text_format_bounded(g_paths.root, ROOT_SIZE, "%c:\\%s", drive, product);
    return r < 0 ? NULL : g_paths.root;
}

char path_root_drive(void)
{
    if (platform_sdk_probe())
        return 'D';
    char system_dir[MAX_PATH + 1];
    UINT n = GetSystemDirectoryA(system_dir, (UINT)sizeof system_dir);
    if (n == 0 || n >= sizeof system_dir) {
        errno = n == 0 ? (int)GetLastError() : (int)ERROR_INSUFFICIENT_BUFFER;
        return 'C';
    }
    return system_dir[0];
}

} // extern "C"
