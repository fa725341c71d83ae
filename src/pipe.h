// One end of one pipe instance, and the wire format that the server and the
// client speak over it.
//
// One connection carries one request: greeting (client, 9 bytes: the word and
// a NUL), answer (server, 9 bytes), command header (client, 8 bytes: argument
// count including the program-name slot, data length), command data (the
// arguments joined by single spaces, no terminator), reply (server, 8 bytes:
// run status + 1, then 0). Integers are unsigned 32-bit little-endian. Every
// write is one message of the pipe.
//
// A pipe_endpoint holds no process-wide state. It is built with client-end
// values and a handle of 0; pipe_set_server_end gives it the server's.
// Operations on an endpoint whose handle is 0 fail with -1 without touching the
// system; pipe_create and pipe_connect fail with -1 unless the role is server,
// pipe_open unless it is client; both close a handle the endpoint still holds.
// Codes otherwise are those of platform/npipe.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/npipe.h"

inline constexpr const char PIPE_BASE_NAME[] = "\\PIPE\\VORNGATE";
inline constexpr int PIPE_INSTANCES = 32;

// The two words of the handshake, built into both programs.
inline constexpr const char PIPE_GREETING[] = "KNOCKING";
inline constexpr const char PIPE_ANSWER[] = "WELCOMED";
inline constexpr size_t HANDSHAKE_BYTES = 9;

inline constexpr uint32_t PIPE_MAX_ARGS = 256;
inline constexpr uint32_t PIPE_DATA_BUFFER = 4096;
inline constexpr uint32_t PIPE_MAX_DATA = PIPE_DATA_BUFFER - 1;  // 4095

// pipe_handshake results besides 0.
inline constexpr int HANDSHAKE_WRITE_FAILED = 1;
inline constexpr int HANDSHAKE_WRONG_WORD = 101;

enum : uint32_t {
    PIPE_ROLE_SERVER = 1,
    PIPE_ROLE_CLIENT = 2,
    NP_ACCESS_DUPLEX = 0x0002,
    CLIENT_OPEN_MODE = 0x6242,  // read/write, deny none, random, fail on error, write through
    MESSAGE_PIPE_MODE = 0x0501,  // message pipe, message read mode, blocking, 1 instance
    PIPE_BUFFER_BYTES = 4096,
    PIPE_TIMEOUT_MS = 20000,
};

struct pipe_endpoint {
    HPIPE handle = nullptr;
    char name[256] = "";
    uint32_t open_mode = CLIENT_OPEN_MODE;
    uint32_t pipe_mode = MESSAGE_PIPE_MODE;
    uint32_t outbound = PIPE_BUFFER_BYTES;
    uint32_t inbound = PIPE_BUFFER_BYTES;
    uint32_t timeout = PIPE_TIMEOUT_MS;
    uint32_t role = PIPE_ROLE_CLIENT;
    uint32_t open_action = 0;

    pipe_endpoint() = default;
    ~pipe_endpoint();
    pipe_endpoint(const pipe_endpoint &) = delete;
    pipe_endpoint &operator=(const pipe_endpoint &) = delete;
};

void pipe_set_server_end(pipe_endpoint &ep);

// Instance k's name: the base name for 0, the base name and k otherwise; with a
// machine, prefixed "\\machine\" (so "\\machine\\PIPE\VORNGATE3").
std::string pipe_instance_name(int k, const char *machine = nullptr);

int pipe_create(pipe_endpoint &ep);
int pipe_connect(pipe_endpoint &ep);
int pipe_open(pipe_endpoint &ep);
int pipe_handshake(pipe_endpoint &ep);
// Reads one 8-byte pair: the command header on the server, the reply on the
// client. 0 with the pair; a peer that sent nothing (or went away) gives 0 with
// the pair 0, 0; a pair of another size prints the "RecvCmdFromClient" message
// on standard output and gives -1; other read failures give their code.
int RecvCmdFromClient(pipe_endpoint &ep, uint32_t &first, uint32_t &second);
// Reads n bytes of command data into buffer (at least n bytes), in up to 8
// attempts; got is what arrived. The result is the last attempt's code, so a
// message longer than n ends with ERROR_MORE_DATA.
int recv_data(pipe_endpoint &ep, char *buffer, uint32_t n, uint32_t &got);
// Writes one message; a short write without an error code gives -1.
int pipe_send(pipe_endpoint &ep, const void *buffer, uint32_t length);
int pipe_close(pipe_endpoint &ep);
// The instance's state (platform np_query_state), -1 on a closed endpoint.
int pipe_query_state(pipe_endpoint &ep);

// The 8-byte pairs on the wire.
void put_pair(unsigned char out[8], uint32_t first, uint32_t second);
void get_pair(const unsigned char in[8], uint32_t &first, uint32_t &second);

// Splits received command data at spaces (runs count as one, leading spaces
// skipped) into at most max_args tokens, in place (data is NUL-terminated).
std::vector<char *> split_command(char *data, uint32_t max_args);
// Joins arguments with single spaces (the client's command data).
std::string join_arguments(const std::vector<std::string> &args);

// How a served connection ended.
enum class connection_end {
    handshake_failed,  // message printed; no command read
    no_command,        // peer gone, empty or bad header, or bad data: no reply
    reply_failed,      // the command ran; the client was gone for the reply
    replied,
};

// The server's steps for one connected instance: handshake, command header and
// data, the run through run(argc, argv) (which returns the run's status), the
// reply. busy (may be null) is 1 from the header until the return. slot names
// the instance in messages; detached silences "Recv error".
connection_end serve_connection(pipe_endpoint &ep, int slot, bool detached, std::atomic<int> *busy,
                                const std::function<int(int, char **)> &run);
