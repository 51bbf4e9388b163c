/* gpib_pipe: the message protocol between the GPIB stand-in DLL (gpib32.cpp) and
 * the simulator's GPIB transport (instsim_gpib.cpp), over one message-mode named
 * pipe per board and primary address. Each request gets exactly one answer.
 *
 *   request                             answer
 *   'W' data...                         'K'                 (a device write)
 *   'R' u32 count, u32 timeout ms       'D' data (the reply ended: EOI)
 *                                       'P' data (count reached before the end)
 *                                       'T' data (the time-out ran out first)
 *   'C'                                 'K'                 (device clear: output dropped)
 *   'V'                                 'K'                 (ibdev found the device)
 *   'O' u8 code                         'K'                 (ibtmo)
 *   'F'                                 'K'                 (ibonl: the unit goes offline)
 *
 * Any request may instead be answered 'E' u8 iberr: the call fails with that code
 * (a gpiberr fault of the simulator).
 *
 * A connection that the simulator drops (a fault) closes the pipe instead of
 * answering. */
#ifndef GPIB_PIPE_H
#define GPIB_PIPE_H

#include <stdio.h>

#define GPIB_PIPE_FORMAT "\\\\.\\pipe\\instsim_gpib_%d_%d" /* board, primary address */
#define GPIB_PIPE_MESSAGE_MAX 65536

enum {
    GPIB_OP_WRITE = 'W',
    GPIB_OP_READ = 'R',
    GPIB_OP_CLEAR = 'C',
    GPIB_OP_DEVICE = 'V',
    GPIB_OP_TIMEOUT = 'O',
    GPIB_OP_OFFLINE = 'F',
    GPIB_ANS_ERROR = 'E',
    GPIB_ANS_OK = 'K',
    GPIB_ANS_END = 'D',
    GPIB_ANS_PARTIAL = 'P',
    GPIB_ANS_TIMEOUT = 'T',
};

inline void gpib_pipe_name(char *buf, size_t size, int board, int address)
{
    snprintf(buf, size, GPIB_PIPE_FORMAT, board, address);
}

#endif
