/* VNT_EVENTLOG: configuration errors reported to the event log of a server machine
 * under the product name, so that an administrator sees them even when no process
 * shows them; on the legacy platform (Windows 9x, no event log) appended to the log
 * file "<VNT_ directory><product>.log" instead.
 *
 * Called by the XML configuration readers, the savers and the schema writers with
 * the local server "." and type 1 (error). A report never fails its caller: what
 * cannot be reported is dropped silently.
 *
 * Test seam: Wine's event log stores nothing, so event_seam_sink() lets a test see
 * each event as it goes to the log. Nothing but tests calls it. */
#ifndef VNT_EVENTLOG_H
#define VNT_EVENTLOG_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EVENT_REPORT_ID 102 /* the event id of every report */

void event_report(const char *server, int type, const char *text);

/* Sees every event just before it is reported: the source name, the event type,
 * category and id, the user's security identifier (null: none) and the text. */
typedef void (*EventSink)(const char *source, WORD type, WORD category, DWORD id, PSID user, const char *text);
/* null removes the sink. */
void event_seam_sink(EventSink sink);

#ifdef __cplusplus
}
#endif

#endif
