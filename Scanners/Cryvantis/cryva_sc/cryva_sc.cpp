/* cryva_sc.exe: the driver program, one process per device; the server starts it
 * with the device number as its only argument. */
#include "scanner.h"

int main(int argc, char **argv)
{
    scanner_main(argc, argv);
}
