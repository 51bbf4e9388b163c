/* case_deadline: a deadline for each test case of a program, well inside ctest's
 * limit. A case still running when it passes is ended there: the program says
 * which case, after how long and what it was waiting for (the last note the case
 * gave), ends the processes the case started (a simulator left running would keep
 * the test's output pipe open and the run waiting), and exits with code 4. Its
 * output is kept, where ctest ending it at its own limit would lose the last of it.
 *
 * Each case runs as a program of its own (ctest), so ending the program ends only
 * that case. Used by the dialog tests' harness (cf_host) and by the curve tests. */
#ifndef CRYVA_TESTS_CF_CASE_DEADLINE_H
#define CRYVA_TESTS_CF_CASE_DEADLINE_H

#include <windows.h>

#include <string>

/* Per case; the environment variable CRYVA_CASE_DEADLINE_MS replaces it (the
 * deadline's own test gives a short one). */
const DWORD CASE_DEADLINE_MS = 60000;
const int CASE_DEADLINE_EXIT_CODE = 4;

/* Arms the deadline at the start of every case of the program and disarms it at
 * the case's end; calls after the first do nothing. */
void case_deadline_install();

/* What the running case waits for now: said when the deadline passes. */
void case_waiting_for(const std::string &what);

/* A process the running case started (its id): ended with the case when the
 * deadline passes. */
void case_deadline_kill_with(DWORD pid);

#endif
