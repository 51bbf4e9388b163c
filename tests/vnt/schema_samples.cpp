/* Writes the schemas that schema_validate.sh checks the hand-written configuration
 * and channel files against with xmllint (a Linux program, which a Windows program
 * under Wine can start but not wait for).
 *
 *   schema_samples <directory>
 *
 * lays out <directory>\bin (the schema test library as "schm_ex.dll", VNT_BIN) and
 * <directory>\CURRENT_CONFIG\schm_1, and writes into <directory>\CURRENT_CONFIG\SCHEMA
 * with WriteXML set to XML: "schm.xsd" (configuration with device and extra types),
 * "schm_ai.xsd" (a mixed analogue-input kind, at most 3 channels) and "schm_do.xsd"
 * (at most 2 channels). The product's registry tree is removed at the end, as the
 * tests that set switches do. Exit code 0 when every schema was written. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "VNT_SCHEMA.h"
#include "VNT_XML.h"

namespace {

const char MAKER_KEY[] = "SOFTWARE\\Velmorquist";
const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

bool set_write_xml(const char *value)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(key, "WriteXML", 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

std::string own_directory()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return "";
    char *slash = strrchr(path, '\\');
    if (slash)
        *slash = '\0';
    return path;
}

bool check(int result, const char *what)
{
    if (result != 0)
        fprintf(stderr, "%s: %d, %s\n", what, result, xml_ErrorText());
    return result == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: schema_samples <directory>\n");
        return 2;
    }
    std::string top = argv[1];
    for (char &c : top)
        if (c == '/')
            c = '\\';
    const std::string bin = top + "\\bin", root = top + "\\CURRENT_CONFIG", dir = root + "\\schm_1";
    for (const std::string &d : {top, bin, root, dir})
        CreateDirectoryA(d.c_str(), NULL);
    /* a schema left by an earlier run must not pass for one this run wrote */
    for (const char *file : {"schm.xsd", "schm_ai.xsd", "schm_do.xsd"})
        DeleteFileA((root + "\\" + XSD_SCHEMA_DIR + "\\" + file).c_str());
    const std::string library = own_directory() + "\\ext_schema.dll";
    if (!CopyFileA(library.c_str(), (bin + "\\schm_ex.dll").c_str(), FALSE) ||
        !SetEnvironmentVariableA("VNT_BIN", bin.c_str()) || !set_write_xml("XML")) {
        fprintf(stderr, "set-up failed: %lu\n", GetLastError());
        return 1;
    }
    const unsigned char config[64] = {0}, extra[6] = {0};
    bool ok = check(xsd_write_config_schema(NULL, dir.c_str(), config, sizeof config, extra, sizeof extra), "schm.xsd");
    SetEnvironmentVariableA("CRYVA_EXT_MIXED", "1");
    ok = check(xsd_write_channel_schema(NULL, dir.c_str(), 0, NULL, 0, 3), "schm_ai.xsd") && ok;
    ok = check(xsd_write_channel_schema(NULL, dir.c_str(), 3, NULL, 0, 2), "schm_do.xsd") && ok;
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, MAKER_KEY);
    return ok ? 0 : 1;
}
