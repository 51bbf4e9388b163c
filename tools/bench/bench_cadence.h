/* bench_cadence: the driver's scan taken the way an installation runs it, scans
 * requested by the plant's scheduler on the ScanRate grid. The compiler includes
 * this header into every source of cryva_bench (tools/bench/CMakeLists.txt), so
 * that bench_driver.cpp's main calls bench_cadence() with one line. */
#ifndef BENCH_CADENCE_H
#define BENCH_CADENCE_H

/* Lays out an installation of its own (after the caller's has been removed),
 * prints its figures and removes it again; ends the process with exit code 1 on a
 * failure, after ending what it started. */
void bench_cadence(void);

#endif
