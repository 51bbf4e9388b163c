/* VNT_SRVPATH: per-server paths, sibling programs and libraries, visibility and
 * access filters (see VNT_SRVPATH.h).
 *
 * Kept as the system expects: a configuration path whose directory or network
 * share cannot be reached counts as accessible, so that devices stay listed while
 * a share is down; and for a remote machine a local environment variable of the
 * path's name, when set, names the path. */
#include "VNT_SRVPATH.h"

#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "VNT_CONFIG.h"
#include "VNT_EXTLIB.h"
#include "VNT_PATHS.h"
#include "VNT_REGISTRY.h"
#include "VNT_SERVER.h"
#include "VNT_SYSTEM.h"

namespace {

const size_t RESULT_SIZE = 1300; /* a server string and a name */
const int SEARCH_RESULT_MAX = 256;
const int UNC_SERVER_PART_MAX = 100;

// Each srv_path result that is not the server string itself lives here, so the next srv_path call
// overwrites it. Callers that need a path for longer copy it first, as config_file does with its
// root.
char g_path[RESULT_SIZE];
char g_library[SEARCH_RESULT_MAX + 1];
// Holds a full search result plus two quotes and the terminator: 256 + 2 + 1 = 259.
char g_program[SEARCH_RESULT_MAX + 3];
char g_logger_name[64];

const char *local_path(const char *name)
{
    const char *p = path_resolve(name);
    snprintf(g_path, sizeof g_path, "%s", p ? p : "");
    return g_path;
}

// The result points into name, so it lives only as long as name does. "VNT_BIN" gives "BIN"; a
// name without the prefix comes back unchanged.
const char *without_vnt(const char *name, int match_case)
{
    int has = match_case ? strncmp(name, "VNT_", 4) == 0 : _strnicmp(name, "VNT_", 4) == 0;
    return has ? name + 4 : name;
}

/* A directory that holds at least one entry that is not a directory. */
int holds_a_file(const char *dir)
{
    char pattern[RESULT_SIZE + 4];
    // A truncated pattern would list some other directory, so an overlong path counts as holding
    // no file.
    if (snprintf(pattern, sizeof pattern, "%s\\*", dir) >= (int)sizeof pattern)
        return 0;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern, &found);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    int any = 0;
    // FindFirstFileA has already filled in the first entry, hence the test before the first
    // FindNextFileA. "." and ".." carry the directory attribute and so never count as a file.
    do
        any = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    while (!any && FindNextFileA(h, &found));
    FindClose(h);
    return any;
}

/* The file system path of a file URL: "file:///C:\x" is C:\x, "file://host/share"
 * is \\host/share; without the scheme the text is taken as it stands. */
void url_file_path(const char *url, char *out, size_t size)
{
    if (_strnicmp(url, "file:///", 8) == 0)
        snprintf(out, size, "%s", url + 8);
    else if (_strnicmp(url, "file://", 7) == 0)
        snprintf(out, size, url[7] && url[8] == ':' ? "%s" : "\\\\%s", url + 7);
    else if (_strnicmp(url, "file:", 5) == 0)
        snprintf(out, size, "%s", url + 5);
    else
        snprintf(out, size, "%s", url);
}

/* A file URL server: walk up its path for the first directory "<name>" that
 * holds a file. The directory is given as a path that files can be opened in. */
const char *file_url_path(const char *server, const char *name)
{
    // This returns the caller's own pointer, not g_path, so the result lives as long as the server
    // string.
    if (_stricmp(name, "VNT_LOGGED_DATA") == 0)
        return server;
    if (_strnicmp(server, "PROVIDER=", 9) == 0 || _stricmp(name, "VNT_CURRENT_CONFIG") == 0)
        return local_path(name);
    const char *leaf = without_vnt(name, 1);
    char walk[RESULT_SIZE];
    url_file_path(server, walk, sizeof walk);
    for (;;) {
        char *cut = strrchr(walk, '\\');
        if (!cut)
            cut = strrchr(walk, '/');
        if (!cut)
            return local_path(name);
        // Cutting after the separator keeps it for the join with leaf. When the candidate fails,
        // the separator goes too, so the next search finds the one before it and the loop ends.
        cut[1] = '\0';
        int n = snprintf(g_path, sizeof g_path, "%s%s", walk, leaf);
        if (n > 0 && (size_t)n < sizeof g_path && holds_a_file(g_path))
            return g_path;
        *cut = '\0';
    }
}

// These directories are written to, so remote_path creates them when absent and falls back to the
// local one when they can't be written.
int is_user_data(const char *key)
{
    return _stricmp(key, "REPLAY_OPTIONS") == 0 || _stricmp(key, "EXPORTED_DATA") == 0 ||
           _stricmp(key, "EXPORTED_IMAGES") == 0;
}

const char *remote_path(const char *server, const char *name)
{
    char value[RESULT_SIZE];
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // On success n excludes the terminator; when the buffer is too small it is the size needed,
    // which the upper bound rejects. A value of a single character is ignored.
    if (n >= 2 && n < sizeof value) {
        memcpy(g_path, value, n + 1);
        return g_path;
    }
    // For server HOST1, "VNT_BIN" becomes \\HOST1\, the product name, then \BIN, while a name
    // without the prefix is used directly as the share.
    if (strncmp(name, "VNT_", 4) == 0)
        snprintf(g_path, sizeof g_path, "\\\\%s\\%s\\%s", server, registry_product_name(), name + 4);
    else
        snprintf(g_path, sizeof g_path, "\\\\%s\\%s", server, name);
    const char *key = without_vnt(name, 0);
    if (!is_user_data(key))
        return g_path;
    // The creation result is not checked, because the write-access test that follows fails for a
    // directory that is still absent and leads to the local path.
    if (GetFileAttributesA(g_path) == INVALID_FILE_ATTRIBUTES)
        CreateDirectoryA(g_path, NULL);
    if (sys_write_access(g_path, GENERIC_WRITE) == 1)
        return g_path;
    return local_path(key);
}

/* SearchPathA along one list; the result into out (at most SEARCH_RESULT_MAX). */
int search_in(const char *list, const char *file, const char *extension, char *out)
{
    // SearchPathA given a null list would search the system's default places instead, so a missing
    // list has to end here.
    if (!list || !list[0])
        return 0;
    char found[SEARCH_RESULT_MAX + 1];
    DWORD n = SearchPathA(list, file, extension, sizeof found, found, NULL);
    // A length of 257 or more means that the path did not fit and found holds no usable result.
    // out is written only on success, so a failed search leaves the caller's earlier text alone.
    if (n == 0 || n >= sizeof found)
        return 0;
    memcpy(out, found, n + 1);
    return 1;
}

// Looks in the local VNT_BIN directory first, then the server's, then the general search list; the
// first hit wins. With a suffix the file name is shortened: "ABCDEFGH" and "xyz" give "ABCDE_xy".
int search_sibling(const char *server, const char *name, const char *suffix, const char *extension, char *out)
{
    if (!name || !name[0])
        return 0;
    char word[MAX_PATH];
    snprintf(word, sizeof word, "%s", name);
    ext_cut_numbered_word(word);
    char file[MAX_PATH];
    if (suffix)
        snprintf(file, sizeof file, "%.5s_%.2s", word, suffix);
    else
        snprintf(file, sizeof file, "%s", word);
    /* Nothing the search takes may steer it elsewhere: a plain file name only. */
    if (strpbrk(file, "\\/:") || strstr(file, ".."))
        return 0;
    char bin[RESULT_SIZE];
    snprintf(bin, sizeof bin, "%s", srv_path(".", "VNT_BIN"));
    if (search_in(bin, file, extension, out))
        return 1;
    // Server "." would only repeat the directory just searched.
    if (!server || strcmp(server, ".") != 0) {
        snprintf(bin, sizeof bin, "%s", srv_path(server, "VNT_BIN"));
        if (search_in(bin, file, extension, out))
            return 1;
    }
    // The list is heap memory owned here. A null list is harmless: search_in returns 0 for it and
    // free ignores it.
    char *list = ext_search_list();
    int found = search_in(list, file, extension, out);
    free(list);
    return found;
}

/* The configuration file of a device or processor directory below the server's
 * root: "config.xml" where the server reads XML, the directory's library keeps
 * XML and the file exists; else "config". */
void config_file(const char *server, const char *directory, char *out, size_t size)
{
    // Copied out of g_path, so that a later srv_path call cannot change root while it is in use.
    char root[RESULT_SIZE];
    snprintf(root, sizeof root, "%s", srv_path(server, "VNT_CURRENT_CONFIG"));
    char dir[RESULT_SIZE + 16];
    snprintf(dir, sizeof dir, "%s\\%s", root, directory);
    if (cfg_read_xml_enabled(root) && ext_supports_xml(dir)) {
        snprintf(out, size, "%s\\config.xml", dir);
        if (GetFileAttributesA(out) != INVALID_FILE_ATTRIBUTES)
            return;
    }
    snprintf(out, size, "%s\\%s\\config", root, directory);
}

// Kept records are appended after the n originals, which stay as they were, so the array needs
// room for 2n. With n = 3 and records 0 and 2 accepted, the copies land in records[3] and
// records[4] and the result is 2.
template <typename T, typename Test>
int filter(const char *server, int n, T *records, uint32_t access, Test accessible)
{
    if (n <= 0 || !records)
        return 0;
    int kept = 0;
    for (int i = 0; i < n; i++)
        if (accessible(server, &records[i], access) == 1)
            records[n + kept++] = records[i];
    return kept;
}

} // namespace

extern "C" {

const char *srv_path(const char *server, const char *name)
{
    if (!name)
        name = "";
    if (!server)
        return local_path(name);
    // File URLs are sorted out before the local test, so they always take the walk up their own
    // path.
    if (srv_kind(server) == SRV_KIND_FILE)
        return file_url_path(server, name);
    if (srv_is_local(server))
        return local_path(name);
    return remote_path(server, name);
}

const char *sibling_library_path(const char *server, const char *name, const char *suffix)
{
    return search_sibling(server, name, suffix, ".dll", g_library) ? g_library : NULL;
}

const char *sibling_program_path(const char *server, const char *name, const char *suffix)
{
    char found[SEARCH_RESULT_MAX + 1];
    if (!search_sibling(server, name, suffix, ".exe", found) || !found[0])
        return NULL;
    // The quotes keep a path with spaces together as one word on a command line.
    snprintf(g_program, sizeof g_program, "\"%s\"", found);
    return g_program;
}

// An unset variable hides nothing, while a set but empty one hides everything. Otherwise printName
// must equal a whole item, ignoring case: "A;B" shows A and B, but "A; B" does not show B, since
// blanks are not trimmed.
int srv_visible(const char *variable, const char *printName)
{
    if (!variable || !variable[0] || !printName || !printName[0])
        return 0;
    // With no buffer the call returns the size including the terminator, so even an empty value
    // gives 1 and 0 means failure.
    DWORD n = GetEnvironmentVariableA(variable, NULL, 0);
    if (n == 0)
        return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? 1 : 0;
    char *list = (char *)calloc(1, n + 1);
    if (!list)
        return 0;
    GetEnvironmentVariableA(variable, list, n + 1);
    int visible = 0;
    for (char *next = list, *item; !visible && (item = next) != NULL;) {
        next = strchr(item, ';');
        if (next)
            *next++ = '\0';
        visible = strlen(item) <= SRV_VISIBLE_ITEM_MAX && _stricmp(item, printName) == 0;
    }
    free(list);
    return visible;
}

int srv_file_accessible(const char *path, uint32_t access)
{
    if (!path)
        return 0;
    // The server part of a UNC path is cut out to recognise a remote URL server, which is accepted
    // for whatever access was asked, without opening the file.
    if (path[0] == '\\' && path[1] == '\\') {
        const char *end = strchr(path + 2, '\\');
        if (end && end - (path + 2) < UNC_SERVER_PART_MAX) {
            char server[UNC_SERVER_PART_MAX];
            memcpy(server, path + 2, (size_t)(end - (path + 2)));
            server[end - (path + 2)] = '\0';
            if (srv_is_remote_url(server))
                return 1;
        }
    }
    // Exactly one of the two rights is accepted; both combined give 0.
    if (access != GENERIC_READ && access != GENERIC_WRITE)
        return 0;
    HANDLE h = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return 1;
    }
    DWORD error = GetLastError();
    // A file missing from a directory that exists gives ERROR_FILE_NOT_FOUND and is therefore not
    // accessible.
    return error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_NETPATH;
}

int srv_device_accessible(const char *server, const DeviceInfo *info, uint32_t access)
{
    if (srv_is_remote_url(server))
        return 1;
    char dir[sizeof info->directory + 1], print[sizeof info->print_name + 1], file[RESULT_SIZE + 64];
    text_copy_field(dir, info->directory, sizeof info->directory);
    text_copy_field(print, info->print_name, sizeof info->print_name);
    config_file(server, dir, file, sizeof file);
    return srv_file_accessible(file, access) == 1 && srv_visible("VNT_DEVICES", print) == 1;
}

int srv_processor_accessible(const char *server, const ProcessorInfo *info, uint32_t access)
{
    if (srv_is_remote_url(server))
        return 1;
    char dir[sizeof info->name + 1], print[sizeof info->print_name + 1], file[RESULT_SIZE + 64];
    text_copy_field(dir, info->name, sizeof info->name);
    text_copy_field(print, info->print_name, sizeof info->print_name);
    config_file(server, dir, file, sizeof file);
    return srv_file_accessible(file, access) == 1 && srv_visible("VNT_PROCESSORS", print) == 1;
}

// Unlike devices and processors, a logger has its own file below the root: type ABC with number 2
// reads LOGGERS\ABC_2.xml if XML is enabled and the file exists, else LOGGERS\ABC_2.
int srv_logger_accessible(const char *server, const LoggerInstanceInfo *info, uint32_t access)
{
    if (srv_is_remote_url(server))
        return 1;
    char type[sizeof info->type_name + 1], print[sizeof info->print_name + 1], name[64];
    text_copy_field(type, info->type_name, sizeof info->type_name);
    text_copy_field(print, info->print_name, sizeof info->print_name);
    snprintf(name, sizeof name, "%s", logger_config_name(type, info->number));
    char root[RESULT_SIZE], file[RESULT_SIZE + 80];
    snprintf(root, sizeof root, "%s", srv_path(server, "VNT_CURRENT_CONFIG"));
    int xml = 0;
    if (cfg_read_xml_enabled(root)) {
        snprintf(file, sizeof file, "%s\\%s.xml", root, name);
        xml = GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES;
    }
    if (!xml)
        snprintf(file, sizeof file, "%s\\%s", root, name);
    return srv_file_accessible(file, access) == 1 && srv_visible("VNT_LOGGERS", print) == 1;
}

int srv_filter_devices(const char *server, int n, DeviceInfo *records, uint32_t access)
{
    return filter(server, n, records, access, srv_device_accessible);
}

int srv_filter_processors(const char *server, int n, ProcessorInfo *records, uint32_t access)
{
    return filter(server, n, records, access, srv_processor_accessible);
}

int srv_filter_loggers(const char *server, int n, LoggerInstanceInfo *records, uint32_t access)
{
    return filter(server, n, records, access, srv_logger_accessible);
}

// The result is overwritten by the next call, and a name over 63 characters is cut.
const char *logger_config_name(const char *typeName, int number)
{
    snprintf(g_logger_name, sizeof g_logger_name, "LOGGERS\\%s_%d", typeName ? typeName : "", number);
    return g_logger_name;
}

} // extern "C"
