// Named message pipes, one client per instance, local and remote.
//
// A local name "\PIPE\NAME" is a Unix-domain SOCK_SEQPACKET socket PIPE/NAME in
// the runtime directory (platform/rundir.h), so every write is one message. A
// remote name "\\machine\\PIPE\NAME" ("machine" may carry ":port") reaches the
// instance PIPE/NAME of the server on that machine over TCP, authenticated with
// the shared key of VORNGATE_KEYFILE (platform/remote_pipe.h).
//
// What callers rely on, in the codes of the system these calls stand for:
// - np_read into a buffer smaller than the message answers ERROR_MORE_DATA and
//   keeps the rest for the next read; a peer that went away reads as
//   ERROR_BROKEN_PIPE (as does a zero-length message); a server end's read
//   waits at most the timeout given at creation (then ERROR_SEM_TIMEOUT).
// - An instance serves one client. np_open answers ERROR_PIPE_BUSY at once for
//   an instance in use, ERROR_PATH_NOT_FOUND for a name that no server offers.
//   The server accepts a connection only from its own user or root (the
//   kernel's peer credentials), and the client opens only an instance whose
//   server is its own user or root (ERROR_ACCESS_DENIED otherwise).
// - An open is complete only when the server end has taken the connection: the
//   server sends one acknowledgement byte right after accepting, which np_open
//   consumes. A client that reached the socket while the instance was being
//   taken by another one sees the connection dropped and answers ERROR_PIPE_BUSY.
// - np_close of a server end removes its socket, so the name is no longer
//   offered; a socket left by a process that was killed is replaced by the next
//   np_create of that name.
// Refusals (unsafe directories, planted files, keys) leave their reason in
// platform_error_text().
#pragma once

struct np_pipe;
using HPIPE = np_pipe *;

// The acknowledgement byte a server end sends when it has accepted a client.
inline constexpr unsigned char NP_ACCEPTED = 0x06;
// How long np_open waits for that acknowledgement.
inline constexpr unsigned NP_OPEN_WAIT_MS = 20000;

unsigned np_create(const char *name, HPIPE *handle, unsigned open_mode, unsigned pipe_mode, unsigned outbound,
                   unsigned inbound, unsigned timeout_ms);
// Waits for a client on a created server end.
unsigned np_connect(HPIPE handle);
unsigned np_open(const char *name, HPIPE *handle, unsigned *action, unsigned open_mode);
unsigned np_read(HPIPE handle, void *buffer, unsigned length, unsigned *bytes_read);
unsigned np_write(HPIPE handle, const void *buffer, unsigned length, unsigned *bytes_written);
// NO_ERROR while a client is connected; ERROR_PIPE_NOT_CONNECTED when the peer
// went away or none came yet; ERROR_BAD_PIPE for a null handle.
unsigned np_query_state(HPIPE handle, unsigned *state);
unsigned np_close(HPIPE handle);
// The descriptor behind a handle (the connection, else the listening socket), -1 for none.
int np_fd(HPIPE handle);
