/* The driver's view of each channel kind it serves, set up once by the driver's
 * initialisation and used by the scan cycle, the operations and the command sets.
 *
 * "Evaluated" arrays are the ones the scan handler fills and the evaluation
 * works on; "published" ones are the other side. For input kinds (ai, di, ci) the
 * evaluated arrays are private and the published ones are the section's; for
 * output kinds (ao, do) the evaluated arrays are the section's (they hold the
 * requests other processes write) and the published ones are the private copy of
 * what the last scan published. Every pointer is null while the kind is not
 * served. */
#ifndef CRYVA_KIND_VIEW_H
#define CRYVA_KIND_VIEW_H

#include <stdint.h>
#include "dev_handlers.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bit pattern of "no significant value yet" in the last-significant array. */
#define KIND_NO_VALUE_BITS 0x7FFFFFFFu

typedef struct KindView {
    SectionHeader *data_section;     /* qd_<prefix> */
    ChannelDataHeader *header;       /* data section + 128 */
    SectionHeader *conf_section;     /* qd_<prefix>_conf */
    ChannelConfig *configuration;    /* conf section + 128 */
    uint16_t count;                  /* channels served */
    ChannelStatus *evaluated_status;
    ChannelStatus *published_status;
    float *evaluated_values;         /* analogue kinds only */
    float *published_values;
    float *last_significant;         /* private, analogue kinds only */
    float *references;               /* private, ai and ci only */
    ChannelStateRecord *state_records; /* the section's, when it carries them */
} KindView;

extern KindView kind_views[CHANNEL_KINDS_PER_DEVICE];

#ifdef __cplusplus
}
#endif

#endif
