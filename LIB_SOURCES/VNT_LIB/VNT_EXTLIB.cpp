/* VNT_EXTLIB: finds a device type's or data processor's extension library and keeps
 * the one-entry cache of which directory's library supports XML. Called by the
 * configuration readers (through ext_load_library and ext_supports_xml), the
 * communication-statistics pseudo-device and the XML channel validation (through
 * ext_load_library_named).
 *
 * A library is code run in the driver's process, so where it comes from matters:
 * the current directory is a configuration directory that other accounts may write,
 * so it is taken out of the plain-name search (and so are relative PATH entries,
 * which are relative to it); VNT_BIN is tried by full path; a name is letters and
 * digits only, so it cannot reach another directory or file. Libraries are loaded
 * with their own directory first for their dependencies. */
#include "VNT_EXTLIB.h"

#include "VNT_DESC.h"
#include "VNT_LINES.h"
#include "VNT_PATHS.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char LIBRARY_FORMAT[] = "%.5s_ex.dll";
const char DATPROC_FILE[] = "DATPROC.TXT";
const char ANALOGUE_PROCESSOR_LIBRARY[] = "cusna_ex.dll";
const char DIGITAL_PROCESSOR_LIBRARY[] = "cusnd_ex.dll";
const size_t CACHE_DIR_SIZE = 260;

/* Processor names whose numbered directories share one library. */
const char *const NUMBERED_WORDS[] = {"calc", "pqnvx"};

struct ExtState {
    int cache_valid;
    char cache_dir[CACHE_DIR_SIZE];
    int cache_flag;
};

ExtState g_ext;

int fail_with(DWORD error)
{
    SetLastError(error);
    errno = (int)error;
    return 0;
}

/* The library name of a directory's last component (in out, at most 5 characters
 * used): cut at its last '_', numbered processor words cut to the word. */
void directory_name(const char *dir, char *out, size_t out_size)
{
    const char *slash = strrchr(dir, '\\');
    const char *last = slash ? slash + 1 : dir + strlen(dir); /* no '\': an empty name */
    snprintf(out, out_size, "%s", last);
    char *underscore = strrchr(out, '_');
    if (underscore)
        *underscore = '\0';
    ext_cut_numbered_word(out);
}

/* The first five characters of name must be letters and digits, and there must be
 * at least one. */
int plain_library_name(const char *name)
{
    if (!name || !name[0])
        return 0;
    for (int i = 0; i < EXT_NAME_MAX && name[i]; i++)
        if (!isalnum((unsigned char)name[i]))
            return 0;
    return 1;
}

int is_absolute(const char *dir)
{
    return (isalpha((unsigned char)dir[0]) && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/')) ||
           (dir[0] == '\\' && dir[1] == '\\');
}

/* Appends dir and ';' to the list unless it is the current directory. */
void append_search_dir(char *list, size_t list_size, const char *dir, const char *current)
{
    if (!dir[0] || !is_absolute(dir))
        return;
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(dir, sizeof full, full, NULL);
    if (n == 0 || n >= sizeof full)
        return;
    size_t len = strlen(full);
    while (len > 3 && (full[len - 1] == '\\' || full[len - 1] == '/'))
        full[--len] = '\0';
    if (_stricmp(full, current) == 0)
        return;
    size_t used = strlen(list);
    if (used + len + 2 <= list_size)
        snprintf(list + used, list_size - used, "%s;", full);
}

} // namespace

extern "C" char *ext_search_list(void)
{
    char current[MAX_PATH] = "", program[MAX_PATH], system[MAX_PATH], windows[MAX_PATH];
    DWORD c = GetCurrentDirectoryA(sizeof current, current);
    if (c == 0 || c >= sizeof current)
        current[0] = '\0';
    size_t clen = strlen(current);
    while (clen > 3 && current[clen - 1] == '\\')
        current[--clen] = '\0';
    DWORD p = GetModuleFileNameA(NULL, program, sizeof program);
    if (p == 0 || p >= sizeof program)
        program[0] = '\0';
    char *slash = strrchr(program, '\\');
    if (slash)
        *slash = '\0';
    UINT s = GetSystemDirectoryA(system, sizeof system);
    if (s == 0 || s >= sizeof system)
        system[0] = '\0';
    UINT w = GetWindowsDirectoryA(windows, sizeof windows);
    if (w == 0 || w >= sizeof windows)
        windows[0] = '\0';

    DWORD path_len = GetEnvironmentVariableA("PATH", NULL, 0);
    char *path = (char *)calloc(1, (size_t)path_len + 1);
    size_t list_size = 3 * MAX_PATH + (size_t)path_len + 8;
    char *list = (char *)calloc(1, list_size);
    if (!path || !list) {
        free(path);
        free(list);
        fail_with(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (path_len)
        GetEnvironmentVariableA("PATH", path, path_len + 1);
    append_search_dir(list, list_size, program, current);
    append_search_dir(list, list_size, system, current);
    append_search_dir(list, list_size, windows, current);
    for (char *next = path, *entry; (entry = next) != NULL;) {
        next = strchr(entry, ';');
        if (next)
            *next++ = '\0';
        append_search_dir(list, list_size, entry, current);
    }
    free(path);
    return list;
}

extern "C" void ext_cut_numbered_word(char *name)
{
    for (const char *word : NUMBERED_WORDS) {
        size_t w = strlen(word);
        const char *rest = name + w;
        if (_strnicmp(name, word, w) != 0 || !*rest)
            continue;
        while (isdigit((unsigned char)*rest))
            rest++;
        if (!*rest)
            name[w] = '\0';
    }
}

namespace {

HMODULE load_full_path(const char *path)
{
    /* Its dependencies from its own directory first, not from the current one. */
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/* file searched as the normal library search finds it, the current directory left out. */
HMODULE load_searched(const char *file)
{
    char *list = ext_search_list();
    if (!list)
        return NULL;
    char found[MAX_PATH];
    DWORD n = SearchPathA(list, file, NULL, sizeof found, found, NULL);
    free(list);
    if (n == 0 || n >= sizeof found) {
        fail_with(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return load_full_path(found);
}

/* "<VNT_BIN>\file" by full path. */
HMODULE load_from_bin(const char *file)
{
    const char *bin = path_lookup("VNT_BIN");
    if (!bin || !bin[0]) {
        fail_with(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    char path[MAX_PATH];
    int n = snprintf(path, sizeof path, "%s\\%s", bin, file);
    if (n < 0 || (size_t)n >= sizeof path) {
        fail_with(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    return load_full_path(path);
}

/* "%.5s_ex.dll" of name: the plain-name search, then VNT_BIN. */
HMODULE load_named(const char *name)
{
    if (!plain_library_name(name)) {
        fail_with(ERROR_INVALID_NAME);
        return NULL;
    }
    char file[16];
    snprintf(file, sizeof file, LIBRARY_FORMAT, name);
    HMODULE library = load_searched(file);
    return library ? library : load_from_bin(file);
}

/* A data processor's library: its entry in the parent directory's "DATPROC.TXT",
 * when the server does not run it, selects the shared analogue or digital one. */
HMODULE load_processor(const char *dir, const char *name)
{
    char list_path[MAX_PATH];
    const char *slash = strrchr(dir, '\\');
    int parent_len = slash ? (int)(slash - dir) : (int)strlen(dir);
    int n = snprintf(list_path, sizeof list_path, "%.*s\\%s", parent_len, dir, DATPROC_FILE);
    if (n < 0 || (size_t)n >= sizeof list_path) {
        fail_with(ERROR_FILENAME_EXCED_RANGE);
        return NULL;
    }
    if (lines_open(list_path) < 0) {
        fail_with(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    HMODULE library = NULL;
    char *fields[DESC_PROCESSOR_FIELDS];
    int offsets[DESC_PROCESSOR_FIELDS];
    int count;
    while ((count = lines_fields(fields, offsets, DESC_PROCESSOR_FIELDS)) > 0) {
        if (_strnicmp(fields[0], name, EXT_NAME_MAX) != 0)
            continue;
        ProcessorInfo info;
        if (desc_parse_processor(&info, fields, offsets, count, NULL) == 1 && !info.run)
            library = load_from_bin(info.kind == DESC_KIND_ANALOGUE ? ANALOGUE_PROCESSOR_LIBRARY
                                                                    : DIGITAL_PROCESSOR_LIBRARY);
        break;
    }
    lines_close();
    if (!library)
        fail_with(ERROR_MOD_NOT_FOUND);
    return library;
}

} // namespace

extern "C" {

HMODULE ext_load_library(const char *dir)
{
    if (!dir) {
        fail_with(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    char name[MAX_PATH];
    directory_name(dir, name, sizeof name);
    HMODULE library = plain_library_name(name) ? load_named(name) : NULL;
    return library ? library : load_processor(dir, name);
}

HMODULE ext_load_library_named(const char *name)
{
    if (!name) {
        fail_with(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return load_named(name);
}

int ext_supports_xml(const char *dir)
{
    if (!dir)
        return 0;
    if (g_ext.cache_valid && _stricmp(dir, g_ext.cache_dir) == 0)
        return g_ext.cache_flag;
    HMODULE library = ext_load_library(dir);
    int flag = ext_entry(library, EX_DO_XML) != NULL;
    if (library)
        FreeLibrary(library);
    /* A directory too long for the cache is answered without being kept. */
    g_ext.cache_valid = strlen(dir) < sizeof g_ext.cache_dir;
    if (g_ext.cache_valid) {
        snprintf(g_ext.cache_dir, sizeof g_ext.cache_dir, "%s", dir);
        g_ext.cache_flag = flag;
    }
    return flag;
}

FARPROC ext_entry(HMODULE library, const char *name)
{
    return library ? GetProcAddress(library, name) : NULL;
}

void ext_free_library(HMODULE library)
{
    if (!library)
        return;
    int e = errno;
    DWORD last = GetLastError();
    FreeLibrary(library);
    errno = e;
    SetLastError(last);
}

} // extern "C"
