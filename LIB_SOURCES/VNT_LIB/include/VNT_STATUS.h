/* VNT_STATUS: the bits of a channel's 32-bit status word as it stands in a channel
 * data section, for the library's own evaluators (the value publishers) and the
 * alarm messages, which read the side and validity from it.
 *
 * The driver names the same bits in its own contract header; both describe one
 * word in shared memory, so the values are fixed by the server's format. */
#ifndef VNT_STATUS_H
#define VNT_STATUS_H

#define CHST_CHANGE        0x1u    /* analogue: significant change; digital: the state */
#define CHST_ALARM_EFFECT  0x2u    /* alarm in effect (set at once when the delay is 0) */
#define CHST_ALARM_HIGH    0x4u    /* analogue: high side; digital: the state that raised it */
#define CHST_EVENT         0x8u
#define CHST_EVENT_HIGH    0x10u
#define CHST_INVALID       0x20u   /* disabled, not read, not finite or marked invalid */
#define CHST_ALARM_NODELAY 0x40u   /* alarm raised without delay */
#define CHST_ANALOGUE      0x80u
#define CHST_WARNING_HIGH  0x200u
#define CHST_WARNING       0x400u
#define CHST_ALARM         0x800u

#endif
