/* VNT_SRVPATH: the directories of a given server as this process sees them (its
 * configuration root, its binaries, ...), the search for sibling programs and
 * libraries, and the filters that keep of a list of devices, processors or logger
 * instances those that the user may see (VNT_DEVICES, VNT_PROCESSORS, VNT_LOGGERS)
 * and whose configuration file can be opened.
 *
 * Results of srv_path, logger_config_name and the sibling searches are
 * per-process buffers that the next call (on any thread) overwrites: copy them at
 * once. Called by the descriptor lookups and the server commands. */
#ifndef VNT_SRVPATH_H
#define VNT_SRVPATH_H

#include <stdint.h>

#include "VNT_DESC.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SRV_VISIBLE_ITEM_MAX 24 /* longer list items never match */

/* A logger instance as the logger filter reads it (142 bytes). */
typedef struct LoggerInstanceInfo {
    char type_name[10];
    uint16_t number;
    char print_name[130]; /* NUL-terminated; the producer's further fields follow it */
} LoggerInstanceInfo;

const char *srv_path(const char *server, const char *name);
/* Full path of "<name>.dll" ("%.5s_%.2s" with a suffix), or null. The current
 * directory is never searched: a library planted there is not found. */
const char *sibling_library_path(const char *server, const char *name, const char *suffix);
/* The same for ".exe", enclosed in double quotes for a command line, or null. */
const char *sibling_program_path(const char *server, const char *name, const char *suffix);

int srv_visible(const char *variable, const char *printName);
int srv_file_accessible(const char *path, uint32_t access);
int srv_device_accessible(const char *server, const DeviceInfo *info, uint32_t access);
int srv_processor_accessible(const char *server, const ProcessorInfo *info, uint32_t access);
int srv_logger_accessible(const char *server, const LoggerInstanceInfo *info, uint32_t access);
/* records holds n records followed by room for n more: the kept ones are copied,
 * in order, into the second half. The number kept. */
int srv_filter_devices(const char *server, int n, DeviceInfo *records, uint32_t access);
int srv_filter_processors(const char *server, int n, ProcessorInfo *records, uint32_t access);
int srv_filter_loggers(const char *server, int n, LoggerInstanceInfo *records, uint32_t access);
/* "LOGGERS\%s_%d" in a per-process buffer. */
const char *logger_config_name(const char *typeName, int number);

#ifdef __cplusplus
}
static_assert(sizeof(LoggerInstanceInfo) == 142, "LoggerInstanceInfo is 142 bytes");
#endif

#endif
