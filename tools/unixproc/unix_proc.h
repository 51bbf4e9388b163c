/* unix_proc: the CPU time of a Linux process of this machine, read by a Windows
 * program from Linux's own accounts (/proc through Wine's drive Z:). Wine's process
 * times of another process are not reliable, so the bench and the tests that look
 * at a driver's processor use read them here.
 *
 *   std::string stat = unix_proc_find([&](const std::string &cmdline,
 *                                         const std::string &environ) { ... });
 *   int64_t ms = unix_proc_cpu_ms(stat);
 */
#ifndef UNIX_PROC_H
#define UNIX_PROC_H

#include <stdint.h>

#include <functional>
#include <string>

/* The stat file of the first process for which match(cmdline, environ) holds: its
 * command line with NULs between the words (and trailing NULs dropped), its
 * environment with a NUL before every entry. "" when none does. */
std::string unix_proc_find(const std::function<bool(const std::string &, const std::string &)> &match);
/* The stat file of the process with that decimal id; "" for no id. */
std::string unix_proc_by_id(const char *pid);
/* User and system time of the process in milliseconds; -1 when its stat file
 * cannot be read. */
int64_t unix_proc_cpu_ms(const std::string &stat_path);

#endif
