/* VNT_REGISTRY: every registry access of the system, the current product name, the
 * probe of the embedded controller platform and its write-filter guard.
 *
 * Callers (paths, event report, debug trace, configuration readers and savers, the
 * dialogs) name the product's key by its literal form "SOFTWARE\Velmorquist\Vantorel";
 * the current product name is put in its place, and a read of a value that the
 * product's key does not have falls back to the literal key, so that an installation
 * renamed after the fact still finds its old settings.
 *
 * On the embedded controller the system drive sits behind a write filter: a registry
 * change made while it is on is lost at the next restart. The first change of the
 * first process after a restart therefore commits the overlay, disables the filter
 * around that one change and enables it again; the volatile key "SOFTWARE\EWF" tells
 * every later process (until the next restart) that this has been done. */
#include "VNT_REGISTRY.h"

#include "VNT_SYSTEM.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char EWF_MARKER_KEY[] = "SOFTWARE\\EWF";
const char EWF_PROGRAM[] = "ewfmgr.exe";
const char EWF_COMMIT[] = "ewfmgr c: -commitanddisable -live";
const char EWF_ENABLE[] = "ewfmgr c: -enable";
/* Room for a key path with the product name put in; longer paths are refused. */
const size_t KEY_PATH_SIZE = 1024;

struct RegistryState {
    char product_name[PRODUCT_NAME_SIZE];
    int product_name_read;
    int user_redirect;
    int sdk_probed;
    HMODULE sdk_handle;
    int ewf_decided;
    int ewf_reenable;
};

RegistryState g_registry;

/* A failed Win32 call whose last error is 0 must still not read as success. */
LONG last_error(void)
{
    DWORD e = GetLastError();
    return e ? (LONG)e : (LONG)ERROR_GEN_FAILURE;
}

HKEY effective_root(HKEY root)
{
    return (root == HKEY_LOCAL_MACHINE && g_registry.user_redirect) ? HKEY_CURRENT_USER : root;
}

/* 1: subkey names the product's key and out holds it; 0: it does not; -1: too long.
 * Only a last component that is the product word itself names it: a key such as
 * "...\OldVantorel" is another key. */
int product_key(const char *subkey, char *out, size_t out_size)
{
    size_t n = subkey ? strlen(subkey) : 0, w = sizeof REGISTRY_PRODUCT_WORD - 1;
    if (n <= w || subkey[n - w - 1] != '\\' || _stricmp(subkey + n - w, REGISTRY_PRODUCT_WORD) != 0)
        return 0;
    int len = snprintf(out, out_size, "%.*s%s", (int)(n - w), subkey, registry_product_name());
    return (len < 0 || (size_t)len >= out_size) ? -1 : 1;
}

int is_text_type(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

/* RegQueryValueExA that leaves a string value ended inside the caller's buffer. A
 * value stored without its NUL that fills the buffer exactly fails with
 * ERROR_MORE_DATA: cut by one byte it would be another text (another directory). */
LONG query_value(HKEY key, const char *name, uint32_t *type, void *data, uint32_t *size)
{
    DWORD t = 0, capacity = size ? *size : 0, s = capacity;
    LONG r = RegQueryValueExA(key, name, NULL, &t, (BYTE *)data, size ? &s : NULL);
    if (type)
        *type = t;
    if (size)
        *size = s;
    if (r != ERROR_SUCCESS || !data || capacity == 0 || !is_text_type(t))
        return r;
    return registry_text_end((char *)data, s, capacity);
}

LONG open_and_query(HKEY root, const char *subkey, REGSAM access, const char *name, uint32_t *type, void *data,
                    uint32_t *size)
{
    HKEY key;
    LONG r = RegOpenKeyExA(root, subkey, 0, access, &key);
    if (r != ERROR_SUCCESS)
        return r;
    r = query_value(key, name, type, data, size);
    RegCloseKey(key);
    return r;
}

LONG create_and_set(HKEY root, const char *subkey, REGSAM access, SECURITY_ATTRIBUTES *sa, const char *name,
                    DWORD type, const void *data, DWORD size)
{
    HKEY key;
    LONG r = ewf_reg_create_key(root, subkey, 0, NULL, 0, access, sa, &key, NULL);
    if (r != ERROR_SUCCESS)
        return r;
    r = ewf_reg_set_value(key, name, 0, type, (const BYTE *)data, size);
    RegCloseKey(key);
    return r;
}

/* Reads ProductName of an open key into the module buffer, the first 31 characters
 * of a longer name included. The buffer is touched only when the read works. */
LONG read_product_name(HKEY key)
{
    DWORD type = 0, need = 0;
    LONG r = RegQueryValueExA(key, "ProductName", NULL, &type, NULL, &need);
    if (r != ERROR_SUCCESS)
        return r;
    if (!is_text_type(type))
        return ERROR_DATATYPE_MISMATCH;
    char *value = (char *)calloc(1, (size_t)need + 1);
    if (!value)
        return ERROR_NOT_ENOUGH_MEMORY;
    r = RegQueryValueExA(key, "ProductName", NULL, &type, (BYTE *)value, &need);
    if (r == ERROR_SUCCESS) {
        value[need] = '\0';
        snprintf(g_registry.product_name, sizeof g_registry.product_name, "%s", value);
    }
    free(value);
    return r;
}

const char *product_default(void)
{
    return platform_sdk_probe() ? PRODUCT_DEFAULT_EMBEDDED : PRODUCT_DEFAULT;
}

void set_product_default(void)
{
    snprintf(g_registry.product_name, sizeof g_registry.product_name, "%s", product_default());
}

/* The program's own directory, then the system directory: never the current
 * directory, which for the driver is a configuration directory. */
int ewf_locate(char *path, DWORD path_size)
{
    char dirs[2 * MAX_PATH + 2];
    DWORD n = GetModuleFileNameA(NULL, dirs, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        if (n >= MAX_PATH)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    char *slash = strrchr(dirs, '\\');
    n = slash ? (DWORD)(slash - dirs) : 0;
    dirs[n++] = ';';
    DWORD s = GetSystemDirectoryA(dirs + n, MAX_PATH);
    if (s == 0 || s >= MAX_PATH) {
        if (s >= MAX_PATH)
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    DWORD found = SearchPathA(dirs, EWF_PROGRAM, NULL, path_size, path, NULL);
    if (found == 0)
        return 0;
    if (found >= path_size) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return 0;
    }
    return 1;
}

/* Runs one write-filter command and waits for its end: 1 when it ran and exited with
 * 0; otherwise 0 with the last error (ERROR_GEN_FAILURE for a non-zero exit code: the
 * command ran and did not do its work). */
int ewf_run(const char *command_line)
{
    char program[MAX_PATH], line[64];
    if (!ewf_locate(program, sizeof program))
        return 0;
    snprintf(line, sizeof line, "%s", command_line);
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (!CreateProcessA(program, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    DWORD exit_code = 0;
    DWORD w = WaitForSingleObject(pi.hProcess, INFINITE);
    BOOL ended = w == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &exit_code);
    DWORD e = ended ? ERROR_GEN_FAILURE : GetLastError();
    CloseHandle(pi.hProcess);
    if (ended && exit_code == 0)
        return 1;
    SetLastError(e ? e : (DWORD)ERROR_GEN_FAILURE);
    return 0;
}

int ewf_enter(void)
{
    if (!platform_sdk_probe() || g_registry.ewf_decided)
        return 1;
    HKEY key;
    DWORD disposition = 0;
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, EWF_MARKER_KEY, 0, NULL, REG_OPTION_VOLATILE, KEY_SET_VALUE, NULL,
                             &key, &disposition);
    if (r == ERROR_SUCCESS) {
        RegCloseKey(key);
        if (disposition == REG_CREATED_NEW_KEY) {
            if (!ewf_run(EWF_COMMIT)) {
                /* Not started, or it failed: take the marker back. Left in place it
                 * would tell this and every later process that the overlay was
                 * committed when it was not, and their changes would be lost. */
                DWORD e = GetLastError();
                RegDeleteKeyA(HKEY_LOCAL_MACHINE, EWF_MARKER_KEY);
                SetLastError(e);
                return 0;
            }
            g_registry.ewf_reenable = 1;
        }
    }
    g_registry.ewf_decided = 1;
    return 1;
}

int ewf_leave(void)
{
    if (!platform_sdk_probe() || !g_registry.ewf_reenable)
        return 1;
    if (!ewf_run(EWF_ENABLE))
        return 0;
    g_registry.ewf_reenable = 0;
    return 1;
}

} // namespace

extern "C" {

const char *registry_product_name(void)
{
    if (g_registry.product_name_read)
        return g_registry.product_name;
    g_registry.product_name_read = 1;
    set_product_default();
    SECURITY_ATTRIBUTES *sa = sys_security_attributes();
    if (!sa)
        return g_registry.product_name;

    HKEY key;
    LONG r = ewf_reg_create_key(effective_root(HKEY_LOCAL_MACHINE), REGISTRY_MAKER_KEY, 0, NULL, 0, KEY_QUERY_VALUE,
                                sa, &key, NULL);
    if (r == ERROR_SUCCESS) {
        r = read_product_name(key);
        RegCloseKey(key);
    }
    /* The literal product key is always the machine's: it is where an installation
     * made before the product was renamed keeps its name. */
    if (r != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, REGISTRY_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        read_product_name(key);
        RegCloseKey(key);
    }
    /* The name becomes a directory below the root (VNT_BIN among them, where
     * libraries are loaded from): only a plain name may move them. */
    if (!registry_plain_product_name(g_registry.product_name))
        set_product_default();
    return g_registry.product_name;
}

LONG registry_access_value(HKEY root, const char *subkey, uint32_t access, const char *value_name, uint32_t *type,
                           void *data, uint32_t *size)
{
    SECURITY_ATTRIBUTES *sa = sys_security_attributes();
    if (!sa)
        return last_error();
    root = effective_root(root);
    int reading = (access & KEY_QUERY_VALUE) != 0;
    if (!reading && (!type || !size))
        return ERROR_INVALID_PARAMETER;

    char product[KEY_PATH_SIZE];
    int named = product_key(subkey, product, sizeof product);
    if (named < 0)
        return ERROR_FILENAME_EXCED_RANGE;
    if (named && !reading)
        return create_and_set(root, product, access, sa, value_name, *type, data, *size);
    if (named) {
        /* Only a key or value that is not there sends the read to the literal key:
         * a value that is there and does not fit, or cannot be read, is the
         * product's answer, and the literal key's value in its place would be
         * another setting (another directory). */
        HKEY key;
        LONG r = RegOpenKeyExA(root, product, 0, access, &key);
        if (r != ERROR_SUCCESS && (access != KEY_QUERY_VALUE || r != ERROR_FILE_NOT_FOUND))
            return r;
        if (r == ERROR_SUCCESS) {
            /* A value that is missing may still have changed *size: the literal key
             * gets the caller's own buffer size again. */
            uint32_t s = size ? *size : 0;
            r = query_value(key, value_name, type, data, size ? &s : NULL);
            RegCloseKey(key);
            if (r != ERROR_FILE_NOT_FOUND) {
                if (size)
                    *size = s;
                return r;
            }
        }
    }
    if (!reading)
        return create_and_set(root, subkey, access, sa, value_name, *type, data, *size);
    return open_and_query(root, subkey, access, value_name, type, data, size);
}

LONG registry_read_text(HKEY root, const char *subkey, const char *value_name, char *out, uint32_t size)
{
    if (!out || size == 0)
        return ERROR_INVALID_PARAMETER;
    char *value = (char *)malloc(size);
    if (!value)
        return ERROR_NOT_ENOUGH_MEMORY;
    uint32_t type = 0, got = size;
    LONG r = registry_access_value(root, subkey, KEY_QUERY_VALUE, value_name, &type, value, &got);
    if (r == ERROR_SUCCESS && !is_text_type(type))
        r = ERROR_DATATYPE_MISMATCH;
    if (r == ERROR_SUCCESS)
        memcpy(out, value, size); /* query_value ended it within the buffer */
    free(value);
    return r;
}

LONG registry_read_product_text(const char *product, const char *value_name, char *out, uint32_t size)
{
    if (!registry_plain_product_name(product))
        return ERROR_INVALID_NAME;
    if (_stricmp(product, registry_product_name()) == 0)
        return registry_read_text(HKEY_LOCAL_MACHINE, REGISTRY_PRODUCT_KEY, value_name, out, size);
    if (!out || size == 0)
        return ERROR_INVALID_PARAMETER;
    /* Another product: its own key as it is named, never the current one's. */
    char key_path[KEY_PATH_SIZE];
    snprintf(key_path, sizeof key_path, "%s\\%s", REGISTRY_MAKER_KEY, product);
    char *value = (char *)malloc(size);
    if (!value)
        return ERROR_NOT_ENOUGH_MEMORY;
    HKEY key;
    uint32_t type = 0, got = size;
    LONG r = RegOpenKeyExA(effective_root(HKEY_LOCAL_MACHINE), key_path, 0, KEY_QUERY_VALUE, &key);
    if (r == ERROR_SUCCESS) {
        r = query_value(key, value_name, &type, value, &got);
        RegCloseKey(key);
    }
    if (r == ERROR_SUCCESS && !is_text_type(type))
        r = ERROR_DATATYPE_MISMATCH;
    if (r == ERROR_SUCCESS)
        memcpy(out, value, size);
    free(value);
    return r;
}

LONG registry_text_end(char *text, uint32_t stored, uint32_t capacity)
{
    if (!text || capacity == 0)
        return ERROR_MORE_DATA;
    if (stored < capacity) {
        text[stored] = '\0';
        return ERROR_SUCCESS;
    }
    if (stored == capacity && text[capacity - 1] == '\0')
        return ERROR_SUCCESS;
    text[0] = '\0';
    return ERROR_MORE_DATA;
}

int registry_plain_product_name(const char *name)
{
    if (!name || !name[0] || strlen(name) >= PRODUCT_NAME_SIZE || strstr(name, ".."))
        return 0;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c < 0x20 || *c == 0x7F || *c == '\\' || *c == '/' || *c == ':')
            return 0;
    return 1;
}

LONG registry_delete_value(HKEY root, const char *subkey, const char *value_name)
{
    root = effective_root(root);
    char product[KEY_PATH_SIZE];
    int named = product_key(subkey, product, sizeof product);
    if (named < 0)
        return ERROR_FILENAME_EXCED_RANGE;
    HKEY key;
    LONG r = RegOpenKeyExA(root, named ? product : subkey, 0, KEY_SET_VALUE, &key);
    if (r != ERROR_SUCCESS)
        return r;
    r = ewf_reg_delete_value(key, value_name);
    RegCloseKey(key);
    return r;
}

int registry_ensure_key(const char *name)
{
    SECURITY_ATTRIBUTES *sa = sys_security_attributes();
    if (!sa)
        return 0;
    char path[KEY_PATH_SIZE];
    int len = snprintf(path, sizeof path, "%s\\%s", REGISTRY_MAKER_KEY, name);
    if (len < 0 || (size_t)len >= sizeof path)
        return 0;
    HKEY key;
    if (ewf_reg_create_key(HKEY_LOCAL_MACHINE, path, 0, NULL, 0, KEY_QUERY_VALUE, sa, &key, NULL) != ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}

int registry_user_redirect(void) { return g_registry.user_redirect; }
void registry_use_machine(void) { g_registry.user_redirect = 0; }
void registry_use_user(void) { g_registry.user_redirect = 1; }

HMODULE platform_sdk_probe(void)
{
    if (!g_registry.sdk_probed) {
        g_registry.sdk_probed = 1;
        /* By its full path only: a library of that name found anywhere else must
         * not make this machine count as the embedded controller. */
        g_registry.sdk_handle = LoadLibraryExA(PLATFORM_SDK_PATH, NULL, 0);
    }
    return g_registry.sdk_handle;
}

int sdk_release(void)
{
    if (!g_registry.sdk_handle)
        return 1;
    BOOL ok = FreeLibrary(g_registry.sdk_handle);
    if (ok)
        g_registry.sdk_handle = NULL; /* probed stays set: the library is not loaded again */
    return ok;
}

LONG ewf_reg_create_key(HKEY key, const char *subkey, DWORD reserved, char *class_name, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES *attributes, HKEY *result, DWORD *disposition)
{
    if (!ewf_enter())
        return last_error();
    LONG r = RegCreateKeyExA(key, subkey, reserved, class_name, options, access, attributes, result, disposition);
    if (!ewf_leave()) {
        LONG e = last_error();
        /* The caller sees a failure and never closes the key: close it here. */
        if (r == ERROR_SUCCESS && result) {
            RegCloseKey(*result);
            *result = NULL;
        }
        return e;
    }
    return r;
}

LONG ewf_reg_set_value(HKEY key, const char *value_name, DWORD reserved, DWORD type, const BYTE *data,
                       DWORD size)
{
    if (!ewf_enter())
        return last_error();
    LONG r = RegSetValueExA(key, value_name, reserved, type, data, size);
    if (!ewf_leave())
        return last_error();
    return r;
}

LONG ewf_reg_delete_value(HKEY key, const char *value_name)
{
    if (!ewf_enter())
        return last_error();
    LONG r = RegDeleteValueA(key, value_name);
    if (!ewf_leave())
        return last_error();
    return r;
}

} // extern "C"
