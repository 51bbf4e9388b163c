/* plant_pipe: the supervisory server's request pipe "\\.\pipe\vantorel" (message
 * mode), served by the plant from a script of request -> reply rows.
 *
 * Each row matches one request text (the request's bytes up to its first NUL,
 * compared exactly; "*" matches any request) and answers it a number of times (0:
 * always) in one of the modes: send the reply bytes, close the connection, stay
 * silent (the client waits until the pipe is stopped), or send a reply of a given
 * number of bytes (to overflow the client's buffer). Rows are tried in the order
 * they were added; a request that no row matches gets an empty reply.
 *
 * Every received request is recorded whole (NUL and binary tail included), and the
 * accepted connections are counted, so that a test sees how many connections its
 * process opened. Used by plant.exe only. */
#ifndef PLANT_PIPE_H
#define PLANT_PIPE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum PlantPipeMode { PIPE_REPLY, PIPE_CLOSE, PIPE_SILENT, PIPE_OVERSIZE };

/* Starts serving (a new, empty record and script). 0, or -1 with err. */
int plant_pipe_serve(std::string &err);
/* Closes every instance (blocked clients see a broken pipe); record and count stay. */
void plant_pipe_stop(void);
/* Closes the connections accepted so far (silent ones included) and goes on
 * accepting new ones. */
void plant_pipe_drop(void);
/* Adds a row. bytes: the reply (PIPE_REPLY); size: the reply length (PIPE_OVERSIZE). */
int plant_pipe_row(const std::string &match, int times, PlantPipeMode mode, const std::vector<uint8_t> &bytes,
                   size_t size, std::string &err);
/* The requests received so far, in order. */
std::vector<std::vector<uint8_t>> plant_pipe_requests(void);
/* Connections accepted since the serve. */
int plant_pipe_connections(void);

#endif
