// Pipes reached from other machines, over TCP.
//
// The server offers its local pipe instances to the network only when it is
// started with VORNGATE_LISTEN ("host:port", ":port", "port" or "host"; IPv6
// hosts in brackets) and a key file (platform/remote_auth.h). Each accepted
// connection must pass the shared-key handshake and name the local instance it
// wants ("\PIPE\NAME", one sealed message) within REMOTE_HANDSHAKE_MS in all;
// then the listener opens that instance as a local client would and
// answers the open's code (ERROR_PIPE_BUSY, ERROR_PATH_NOT_FOUND, ...), and on
// success relays sealed messages to and from the instance, one for one, until
// either side ends. At most REMOTE_MAX_SESSIONS connections are served at once;
// more are closed at once. Nothing unauthenticated reaches a local pipe.
//
// The client end reads its key from VORNGATE_KEYFILE at every open. Codes of
// remote_open_pipe: those of the remote open; ERROR_PATH_NOT_FOUND when nothing
// listens on the port (no server offers the name); ERROR_BAD_NETPATH for a
// machine that cannot be resolved or reached; ERROR_PIPE_BUSY when the server
// hangs up before its proof (it serves as many remote clients as it takes);
// ERROR_ACCESS_DENIED without a usable key or when the proofs fail (reason in
// platform_error_text()).
#pragma once

#include <memory>
#include <string>

#include "platform/remote_auth.h"

inline constexpr int REMOTE_DEFAULT_PORT = 7468;
inline constexpr unsigned REMOTE_HANDSHAKE_MS = 10000;
inline constexpr int REMOTE_MAX_SESSIONS = 64;

// Splits "host:port", "[v6]:port", ":port", "port" or "host"; an absent part
// stays empty / REMOTE_DEFAULT_PORT. False for a malformed port.
bool split_host_port(const std::string &value, std::string &host, int &port);

unsigned remote_open_pipe(const char *machine, const char *pipe_name, std::unique_ptr<secure_channel> &channel);

// Starts the listener thread. On failure nothing listens and the reason is in
// platform_error_text().
unsigned remote_listener_start(const char *listen_address, const char *key_file);
