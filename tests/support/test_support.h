/* Helpers shared by the test programs: where the running test executable lives,
 * registry fixtures (values written and read directly, the product's trees removed),
 * and the embedded-controller SDK stand-in installed where the library probes for it.
 *
 * Called from the GoogleTest cases under tests/ and from the plant client. Failures
 * are reported through GoogleTest (ADD_FAILURE / ASSERT inside the helper), so a
 * helper that cannot do its work fails the running case. */
#ifndef CRYVA_TEST_SUPPORT_H
#define CRYVA_TEST_SUPPORT_H

#include <windows.h>

#include <stdint.h>

#include <string>
#include <vector>

/* ---- the test executable's directory ---- */

/* The directory of the running executable, without a trailing backslash;
 * "" (and a failure of the running case) when the module name cannot be read. */
std::string test_bin_dir();
/* `file` in that directory; "" when the directory is unknown. */
std::string test_bin_path(const char *file);

/* ---- scratch files ---- */

/* Removes a directory tree (files and subdirectories); missing is fine. */
void remove_tree(const std::string &path);
/* A fresh, empty directory "<temp>\cryva_<label>_<pid>" of the running case. */
std::string scratch_dir(const char *label);
/* Writes (replaces) a file with the bytes; fails the running case when it cannot. */
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
void write_text_file(const std::string &path, const std::string &text);
/* The file's bytes; empty (and no failure) when it cannot be read. */
std::vector<uint8_t> read_file(const std::string &path);
bool file_is_there(const std::string &path);
/* Creates each directory in turn; fails the running case when one cannot be made. */
void make_dirs(const std::vector<std::string> &dirs);

/* Keeps the current directory of its creation and goes back to it at its end, so a
 * case may change into a device directory as the driver does. */
class CurrentDirectoryKeeper {
public:
    CurrentDirectoryKeeper();
    ~CurrentDirectoryKeeper();
    CurrentDirectoryKeeper(const CurrentDirectoryKeeper &) = delete;
    CurrentDirectoryKeeper &operator=(const CurrentDirectoryKeeper &) = delete;
    /* Back to the kept directory now (before removing the one the case was in). */
    void restore();

private:
    std::string saved_;
};

/* The whole content of a file, or "<missing>" when it cannot be opened. */
std::string test_file_text(const std::string &path);

/* ---- registry fixtures ---- */

/* Raw data of any type; the key is created when missing. */
void reg_set_raw(HKEY root, const std::string &key, const char *name, DWORD type, const void *data, DWORD size);
/* A REG_SZ value stored with its NUL. */
void reg_set_string(HKEY root, const std::string &key, const char *name, const std::string &value);
/* The value as the system stores it, or "<error N>". */
std::string reg_get_string(HKEY root, const std::string &key, const char *name);
bool reg_key_exists(HKEY root, const std::string &key);
/* Deletes one value. `required`: a missing key or value fails the running case;
 * otherwise it is cleanup and a missing one is fine. */
void reg_delete_value(HKEY root, const std::string &key, const char *name, bool required = true);
/* Removes "SOFTWARE\Velmorquist" of both hives and the write filter's volatile
 * "SOFTWARE\EWF" marker, which persist in the prefix between test processes. */
void reg_remove_product_trees();

/* ---- the SDK stand-in ---- */

/* Where the library looks for the SDK; its presence makes the machine the
 * embedded controller for a process's first probe. */
extern const char SDK_STUB_INSTALLED[];
/* Copies XPacSDK.dll from the test's directory to SDK_STUB_INSTALLED. */
void sdk_stub_install();
/* Removes the installed stand-in: true when it is gone (or was never there). */
bool sdk_stub_remove();

#endif
