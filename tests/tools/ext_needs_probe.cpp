/* An extension library with no entries that imports cryvadep.dll (dll_probe.cpp):
 * loading it loads that dependency through the process's library search. */
extern "C" __declspec(dllimport) int dll_probe_value(void);

extern "C" __declspec(dllexport) int ext_needs_probe_value(void) { return dll_probe_value(); }
