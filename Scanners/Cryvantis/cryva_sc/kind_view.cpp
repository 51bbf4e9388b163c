/* The driver's per-kind views: one instance per process, filled by the driver's
 * initialisation and read by the scan cycle, the operations and the command sets. */
#include "kind_view.h"

KindView kind_views[CHANNEL_KINDS_PER_DEVICE];
