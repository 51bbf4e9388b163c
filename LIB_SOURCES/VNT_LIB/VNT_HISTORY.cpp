/* VNT_HISTORY: the change history "recent_history.txt" of the configuration root,
 * appended to by the configuration savers; see VNT_HISTORY.h.
 *
 * Everything is computed from the directory the saver passes in, made absolute
 * with GetFullPathName and read by path: a configuration tool runs other threads
 * beside its save, and a change of the process's current directory would move
 * them all. */
#include "VNT_HISTORY.h"

#include <windows.h>
#include <lmcons.h>

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "VNT_CONFIG.h"
#include "VNT_EXTLIB.h"
#include "VNT_FILES.h"
#include "VNT_PATHS.h"
#include "VNT_SECDIR.h"
#include "VNT_SYSTEM.h"
#include "VNT_TIMESTAMP.h"
#include "VNT_UTIL.h"
#include "structs.h"
#include "typed_mem.h"

#define HISTORY_CONTEXT_SIZE (FILE_PATH_SIZE + 16) /* a directory name and ".%s.Channels" */
#define HISTORY_KIND_COUNT   7                     /* ChannelKind 0 "ai" .. 6 "dc" */
/* The byte every writer locks around its append: past any real history, so a
 * lock never covers a line that a reader or another writer touches. */
#define HISTORY_LOCK_OFFSET_LOW  0xFFFFFFFEu
#define HISTORY_LOCK_OFFSET_HIGH 0x7FFFFFFFu

/* Where a save of one directory keeps its history. */
typedef struct HistoryPlace {
    char root_dir[FILE_PATH_SIZE];   /* its root: the switch in its "config", the history */
    char dir[FILE_PATH_SIZE];        /* the directory saved, absolute */
    char name[FILE_PATH_SIZE];       /* its last component, "" for the root itself */
    int is_root;
} HistoryPlace;

static struct {
    HANDLE file;                         /* INVALID_HANDLE_VALUE while closed */
    char context[HISTORY_CONTEXT_SIZE];  /* fixed at the opening */
    int switch_value;
    int switch_read;                     /* switch_value holds the byte of switch_root */
    int switch_pinned;                   /* set by history_set_enabled: never read */
    char switch_root[FILE_PATH_SIZE];
} g_history = {INVALID_HANDLE_VALUE, "", 0, 0, 0, ""};

/* ---- places ---------------------------------------------------------------------- */

/* path made absolute into out, without a trailing separator unless it is a drive's
 * own root ("C:\"): 0 / -1. */
static int absolute_path(const char *path, char *out, size_t size)
{
    if (!path || !path[0])
        return file_fail(ERROR_INVALID_PARAMETER);
    DWORD n = GetFullPathNameA(path, (DWORD)size, out, NULL);
    if (n == 0)
        return file_fail_last();
    if (n >= size)
        return file_fail(ERROR_FILENAME_EXCED_RANGE);
    while (n > 3 && (out[n - 1] == '\\' || out[n - 1] == '/'))
        out[--n] = '\0';
    return 0;
}

/* 1 when dir (absolute) is the configuration root; 0 when it is not or the root
 * cannot be resolved. */
static int is_configuration_root(const char *dir)
{
    const char *root = path_resolve("VNT_CURRENT_CONFIG");
    char full[FILE_PATH_SIZE];
    if (!root || absolute_path(root, full, sizeof full) < 0)
        return 0;
    return _stricmp(full, dir) == 0;
}

static int place_of(const char *dir, HistoryPlace *place)
{
    if (absolute_path(dir, place->dir, sizeof place->dir) < 0)
        return -1;
    place->is_root = is_configuration_root(place->dir);
    strcpy(place->root_dir, place->dir);
    place->name[0] = '\0';
    if (place->is_root)
        return 0;
    char *cut = strrchr(place->root_dir, '\\');
    if (!cut)
        return 0; /* no parent to be had: its own directory stands in */
    strcpy(place->name, cut + 1);
    if (cut - place->root_dir <= 2)
        cut[1] = '\0'; /* the parent is a drive's root: keep its separator */
    else
        cut[0] = '\0';
    return 0;
}

/* ---- the switch ------------------------------------------------------------------ */

int history_enabled(const char *dir)
{
    if (g_history.switch_pinned)
        return g_history.switch_value;
    HistoryPlace place;
    if (place_of(dir, &place) < 0)
        return 0;
    if (!g_history.switch_read || _stricmp(g_history.switch_root, place.root_dir) != 0) {
        uint8_t byte = 0;
        /* An unreadable or short "config" is off. */
        if (cfg_read_device_config_at(place.root_dir, &byte, 1, NULL, 0, NULL) < 0)
            byte = 0;
        g_history.switch_value = byte;
        strcpy(g_history.switch_root, place.root_dir);
        g_history.switch_read = 1;
    }
    return g_history.switch_value;
}

void history_set_enabled(int value)
{
    g_history.switch_value = value & 0xFF;
    g_history.switch_read = 1;
    g_history.switch_pinned = 1;
}

/* ---- the file -------------------------------------------------------------------- */

/* 1 when dir holds the channel file of another kind than kind, in the form the
 * readers would take it from (XML where this machine reads XML and the directory's
 * library declares it). Kinds that share a file name count as the same kind. */
static int holds_other_kinds(const char *dir, int kind)
{
    int xml = cfg_read_xml_enabled(".") == 1 && ext_supports_xml(dir) == 1;
    const char *own = channel_kind_name(kind);
    for (int i = 0; i < 6; i++) {
        int g = i < 5 ? i : KIND_DC6;
        const char *name = channel_kind_name(g);
        if (_stricmp(name, own) == 0) /* the kind's own file */
            continue;
        char file[FILE_PATH_SIZE], path[FILE_PATH_SIZE];
        snprintf(file, sizeof file, xml ? "%s.xml" : "%s", name);
        if (file_join(path, sizeof path, dir, file) == 0 && file_exists(path))
            return 1;
    }
    return 0;
}

static void compute_context(const HistoryPlace *place, int kind_plus_one)
{
    char *context = g_history.context;
    context[0] = '\0';
    if (place->is_root)
        return;
    snprintf(context, HISTORY_CONTEXT_SIZE, "%s", place->name);
    if (kind_plus_one == 0 || !strchr(context, '_'))
        return;
    int kind = kind_plus_one - 1;
    size_t n = strlen(context);
    if (!holds_other_kinds(place->dir, kind)) {
        snprintf(context + n, HISTORY_CONTEXT_SIZE - n, ".Channels");
        return;
    }
    char upper[4];
    snprintf(upper, sizeof upper, "%s", channel_kind_name(kind));
    CharUpperA(upper);
    snprintf(context + n, HISTORY_CONTEXT_SIZE - n, ".%s.Channels", upper);
}

int history_open(const char *dir, int kind_plus_one)
{
    if (g_history.file != INVALID_HANDLE_VALUE)
        return 1;
    HistoryPlace place;
    if (kind_plus_one < 0 || kind_plus_one > HISTORY_KIND_COUNT || place_of(dir, &place) < 0)
        return 0;
    char path[FILE_PATH_SIZE];
    if (file_join(path, sizeof path, place.root_dir, HISTORY_FILE_NAME) < 0)
        return 0;
    /* Append access (and no write-data access): every write goes to the end of the
     * file. Read access only because a byte-range lock needs read or write access;
     * the lock is what keeps two processes' writes apart (see append_locked). */
    HANDLE file = CreateFileA(path, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              sys_security_attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        file_fail_last();
        return 0;
    }
    compute_context(&place, kind_plus_one);
    g_history.file = file;
    return 1;
}

void history_close(void)
{
    file_close(&g_history.file);
    g_history.context[0] = '\0';
}

/* ---- entries --------------------------------------------------------------------- */

/* The logged-on user, at most HISTORY_USER_MAX characters; "" when unknown. */
static void logged_on_user(char *out, size_t size)
{
    char user[UNLEN + 1];
    DWORD n = sizeof user;
    if (!GetUserNameA(user, &n))
        user[0] = '\0';
    snprintf(out, size, "%.*s", HISTORY_USER_MAX, user);
}

/* The wall-clock fields of now: a Timestamp counts local time as if it were UTC, so
 * its plain breakdown is the local time. 0 / -1. */
static int now_fields(SYSTEMTIME *out)
{
    Timestamp now;
    timestamp_now(&now);
    ULARGE_INTEGER ticks;
    ticks.QuadPart = ((uint64_t)(int64_t)now.seconds + 11644473600ULL) * 10000000ULL;
    FILETIME ft;
    ft.dwLowDateTime = ticks.LowPart;
    ft.dwHighDateTime = ticks.HighPart;
    return FileTimeToSystemTime(&ft, out) ? 0 : file_fail_last();
}

/* Writes one whole line at the end of the history under an exclusive lock of a
 * byte far past any real end of the file, which every writer of the file takes.
 * Append access alone does not keep processes apart everywhere: where the end is
 * found and written in two steps, two writers find the same end and one line
 * overwrites the other, or its head. A file system without locks still gets the
 * line, unlocked, rather than losing it. 0 / -1. */
static int append_locked(HANDLE file, const char *line, DWORD n)
{
    OVERLAPPED at = {};
    at.Offset = HISTORY_LOCK_OFFSET_LOW;
    at.OffsetHigh = HISTORY_LOCK_OFFSET_HIGH;
    int locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
    DWORD lock_error = locked ? 0 : GetLastError();
    DWORD written = 0;
    int rc = WriteFile(file, line, n, &written, NULL) && written == n ? 0 : file_fail_last();
    if (locked && !UnlockFileEx(file, 0, 1, 0, &at) && rc == 0)
        rc = file_fail_last();
    if (!locked && rc == 0)
        rc = file_fail(lock_error);
    return rc;
}

/* A value ends no line and opens no column of the history. */
static const char VALUE_BREAKS[] = "\r\n\t";

void history_log(const char *dir, const char *user, int channel, const char *field, const char *old_text,
                 const char *new_text)
{
    if (!history_open(dir, 0))
        return;
    SYSTEMTIME t;
    if (now_fields(&t) < 0)
        return;
    char who[HISTORY_USER_MAX + 1];
    if (!user || !user[0]) {
        logged_on_user(who, sizeof who);
        user = who;
    }
    field = field ? field : "";
    old_text = old_text ? old_text : "";
    new_text = new_text ? new_text : "";

    char line[HISTORY_LINE_LIMIT];
    const char *context = g_history.context;
    int n = snprintf(line, sizeof line, "%04d/%02d/%02d\t%02d:%02d:%02d\t%s\t%s%s", t.wYear, t.wMonth, t.wDay,
                     t.wHour, t.wMinute, t.wSecond, user, context, context[0] ? "." : "");
    if (n >= 0 && n < (int)sizeof line && channel != 0)
        n += snprintf(line + n, sizeof line - n, "%d.", channel);
    if (n < 0)
        return;
    /* An entry within the limit leaves its line (field, blank, old, " -> ", new,
     * CR LF) room in the buffer: the head counts twice. */
    size_t measure = 2 * (size_t)n + strlen(field) + strlen(old_text) + strlen(new_text) + 8;
    if (measure > HISTORY_LINE_LIMIT)
        return;
    char *at = line + n;
    at += sprintf(at, "%s ", field);
    at = text_append_flat(at, old_text, VALUE_BREAKS);
    memcpy(at, " -> ", 4);
    at = text_append_flat(at + 4, new_text, VALUE_BREAKS);
    memcpy(at, "\r\n", 2);
    at += 2;
    append_locked(g_history.file, line, (DWORD)(at - line)); /* a failure stays in errno; the savers go on */
}

int history_log_changes(const char *dir, const char *user, int channel, const struct structs_type *type,
                        const void *old_data, const void *new_data, size_t limit)
{
    if (!type || !old_data || !new_data) {
        errno = EINVAL;
        return -1;
    }
    char **names = NULL;
    int count = structs_traverse(type, new_data, &names, TYPED_MEM_TEMP);
    if (count < 0)
        return -1;
    int logged = 0;
    for (int i = 0; i < count; i++) {
        int inside = 1;
        if (limit != 0) {
            void *leaf = (void *)new_data;
            const struct structs_type *leaf_type = structs_find(type, names[i], &leaf, 0);
            inside = leaf_type && (size_t)((const char *)leaf - (const char *)new_data) + leaf_type->size <= limit;
        }
        if (inside) {
            char *now = structs_get_string(type, names[i], new_data, TYPED_MEM_TEMP);
            char *before = structs_get_string(type, names[i], old_data, TYPED_MEM_TEMP);
            if (now && before && _stricmp(now, before) != 0) {
                history_log(dir, user, channel, names[i], before, now);
                logged++;
            }
            typed_mem_free(TYPED_MEM_TEMP, now);
            typed_mem_free(TYPED_MEM_TEMP, before);
        }
        typed_mem_free(TYPED_MEM_TEMP, names[i]);
    }
    typed_mem_free(TYPED_MEM_TEMP, names);
    return logged;
}
