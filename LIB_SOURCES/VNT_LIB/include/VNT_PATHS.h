/* VNT_PATHS: the system's directories by path name (VNT_CURRENT_CONFIG, VNT_BIN,
 * VNT_SAVED_VALUES, ..., "EXPORTED_DATA"): from the environment variable of that
 * name, through a registry value the variable points to, or below the product's
 * root directory. The three user-data directories are made to exist and be
 * writable, with fallbacks.
 *
 * Results live in module buffers (or the environment's storage) that the next call
 * overwrites: use or copy them at once. */
#ifndef VNT_PATHS_H
#define VNT_PATHS_H

#ifdef __cplusplus
extern "C" {
#endif

const char *path_lookup(const char *name);
const char *path_resolve(const char *name);
const char *path_root(void);
const char *path_root_of(const char *product);
char path_root_drive(void);

#ifdef __cplusplus
}
#endif

#endif
