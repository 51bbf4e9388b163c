/* Linked into every test program (cryva_add_test): under Wine an unhandled
 * exception starts the debugger, which ends the process with exit code 0, so a
 * test that crashes would count as passed. The top-level filter runs first and
 * ends the process with a failure code instead. */
#include <windows.h>

#include <stdio.h>

namespace {

LONG WINAPI exit_on_crash(EXCEPTION_POINTERS *e)
{
    fprintf(stderr, "unhandled exception %08lx at %p\n", (unsigned long)e->ExceptionRecord->ExceptionCode,
            e->ExceptionRecord->ExceptionAddress);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

const int installed = (SetUnhandledExceptionFilter(exit_on_crash), 1);

} // namespace
