/* The messages of the dialogs that talk to the instrument over the link (the
 * curve and the command dialog). */
#ifndef CRYVA_LINK_MESSAGES_H
#define CRYVA_LINK_MESSAGES_H

#define LINK_MSG_OPEN  "Can't open communications to device - check settings"
#define LINK_MSG_SEND  "Can't send command to device - check settings"
#define LINK_MSG_READ  "Can't read response device - check settings or command"

#endif
