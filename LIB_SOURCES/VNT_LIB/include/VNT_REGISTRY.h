/* VNT_REGISTRY: every registry access of the system. Knows the maker's key
 * "SOFTWARE\Velmorquist" and the product's key below it: callers name the product
 * key by its literal form "SOFTWARE\Velmorquist\Vantorel" and the current product
 * name is substituted (reads fall back to the literal key). Also the one probe of
 * the embedded controller platform and, there, the write-filter guard around the
 * first registry change of a process.
 *
 * Registry functions return Win32 error codes (0 = success) and leave errno alone. */
#ifndef VNT_REGISTRY_H
#define VNT_REGISTRY_H

#include <windows.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define REGISTRY_MAKER_KEY    "SOFTWARE\\Velmorquist"
#define REGISTRY_PRODUCT_KEY  "SOFTWARE\\Velmorquist\\Vantorel" /* literal form callers use */
#define REGISTRY_PRODUCT_WORD "Vantorel"
#define PRODUCT_DEFAULT       "Vantorel"
#define PRODUCT_DEFAULT_EMBEDDED "Pellin"
#define PRODUCT_NAME_SIZE     32
#define PLATFORM_SDK_PATH     "c:\\WINDOWS\\XPacSDK.dll"

const char *registry_product_name(void);
LONG registry_access_value(HKEY root, const char *subkey, uint32_t access, const char *value_name, uint32_t *type,
                           void *data, uint32_t *size);
/* A text value (REG_SZ or REG_EXPAND_SZ, else ERROR_DATATYPE_MISMATCH) read through
 * registry_access_value and ended within out; a text that fills out without its
 * NUL fails with ERROR_MORE_DATA rather than being cut (a cut path names another
 * directory). out is untouched on failure. */
LONG registry_read_text(HKEY root, const char *subkey, const char *value_name, char *out, uint32_t size);
/* Ends a text that a read stored in text (stored bytes of a capacity-byte buffer)
 * within the buffer: ERROR_SUCCESS, or ERROR_MORE_DATA (text emptied) when it fills
 * the buffer without its NUL. Every text read of this module decides through it. */
LONG registry_text_end(char *text, uint32_t stored, uint32_t capacity);
/* The text value of HKEY_LOCAL_MACHINE "SOFTWARE\Velmorquist\<product>": for the
 * current product with the literal key's fallback, for any other that product's
 * own key only. A product that is not a plain name gives ERROR_INVALID_NAME. */
LONG registry_read_product_text(const char *product, const char *value_name, char *out, uint32_t size);
/* 1 when name is a plain product name: not empty, shorter than PRODUCT_NAME_SIZE,
 * without '\', '/', ':', ".." or control characters. */
int registry_plain_product_name(const char *name);
LONG registry_delete_value(HKEY root, const char *subkey, const char *value_name);
int registry_ensure_key(const char *name);
int registry_user_redirect(void);
void registry_use_machine(void);
void registry_use_user(void);

HMODULE platform_sdk_probe(void);
/* Releases the SDK library the probe loaded: FreeLibrary's result, 1 when none. */
int sdk_release(void);

LONG ewf_reg_create_key(HKEY key, const char *subkey, DWORD reserved, char *class_name, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES *attributes, HKEY *result, DWORD *disposition);
LONG ewf_reg_set_value(HKEY key, const char *value_name, DWORD reserved, DWORD type, const BYTE *data,
                       DWORD size);
LONG ewf_reg_delete_value(HKEY key, const char *value_name);

#ifdef __cplusplus
}
#endif

#endif
