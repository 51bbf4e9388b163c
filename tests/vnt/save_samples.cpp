/* Writes what the savers produce into a configuration tree for xmllint to check
 * (save_validate.sh): "config.xml" with its schema, and the channel files of an
 * analogue and a digital kind with theirs, all through the real savers with the XML
 * test extension library as the device type's library and WriteXML set to XML.
 *
 * Usage: save_samples <directory>   (a Windows path; the tree is laid out below it)
 * Exit code 0 when every save succeeded; WriteXML is removed again at the end. The
 * product's key is shared by the prefix: ctest runs it under the fixed-names lock. */
#include <windows.h>

#include <errno.h>
#include <stdio.h>
#include <string>

#include "VNT_CFGSAVE.h"
#include "VNT_CHANSAVE.h"
#include "VNT_SECDIR.h"
#include "VNT_XML.h"
#include "save_records.h"

namespace {

const char PRODUCT_KEY[] = "SOFTWARE\\Velmorquist\\Vantorel";

bool set_write_xml(const char *value)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, PRODUCT_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &k, NULL) != ERROR_SUCCESS)
        return false;
    LONG r = value ? RegSetValueExA(k, "WriteXML", 0, REG_SZ, (const BYTE *)value, (DWORD)strlen(value) + 1)
                   : RegDeleteValueA(k, "WriteXML");
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

int failed(const char *what)
{
    fprintf(stderr, "%s failed: errno %d, %s\n", what, errno, xml_ErrorText());
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: save_samples <directory>\n");
        return 2;
    }
    std::string top = argv[1];
    for (char &c : top)
        if (c == '/')
            c = '\\';
    const std::string bin = top + "\\bin", root = top + "\\CURRENT_CONFIG", dir = root + "\\cfgt_1";
    for (const std::string &d : {top, bin, root, dir})
        CreateDirectoryA(d.c_str(), NULL);
    for (const char *f : {"config.xml", "ai.xml", "do.xml"})
        DeleteFileA((dir + "\\" + f).c_str());
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    if (n == 0 || n >= sizeof self)
        return failed("GetModuleFileName");
    std::string library = self;
    library = library.substr(0, library.rfind('\\')) + "\\ext_xml.dll";
    if (!CopyFileA(library.c_str(), (bin + "\\cfgt_ex.dll").c_str(), FALSE))
        return failed("copying ext_xml.dll");
    SetEnvironmentVariableA("VNT_BIN", bin.c_str());
    SetEnvironmentVariableA("VNT_CURRENT_CONFIG", root.c_str());
    if (!set_write_xml("XML"))
        return failed("setting WriteXML");

    int rc = 0;
    ExtXmlConfig cfg = test_config(5000, 340, "Cryostat A", 2);
    ExtXmlConfigExtra extra = {0.5f, 3};
    uint8_t on = 1, off = 0;
    int32_t rate = 60000;
    if (cfg_save_device_settings(NULL, dir.c_str(), &cfg, sizeof cfg, &extra, sizeof extra, "extra.dat", &on, &off,
                                 &on, &rate) < 0)
        rc = failed("the device save");
    ChannelConfig analogue[3] = {test_channel(0, 0, 10), test_channel(1, 0, 20), test_channel(2, 0, 30)};
    ExtXmlChannelExtra channel_extra[3] = {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}};
    if (rc == 0 && cfg_save_channels_at(NULL, dir.c_str(), KIND_AI, analogue, 0, 3, channel_extra,
                                        sizeof channel_extra, "ai_extra.dat") < 0)
        rc = failed("the analogue input save");
    ChannelConfig digital[2] = {test_channel(0, 3, 0), test_channel(1, 3, 0)};
    if (rc == 0 && cfg_save_channels_at(NULL, dir.c_str(), KIND_DO, digital, 0, 2, NULL, 0, NULL) < 0)
        rc = failed("the digital output save");
    set_write_xml(NULL);
    return rc;
}
