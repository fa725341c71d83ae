// The server's side of one pipe connection: serve_connection on a real pipe
// instance (in a runtime directory of the scratch directory), with a peer that
// writes the bytes of the input as messages of the sizes the input chooses,
// and a stand-in for the classifier that checks the argument vector it gets.
//
// Input: one byte of settings, then messages, each a length and its bytes.
//   bit 0:    detached (no "Recv error" message)
//   bits 1-3: the status the run returns (0 to 4; 5 to 7 give -1)
//   bit 4:    the peer leaves before the server's reply can reach it
//   bit 5:    the peer keeps its writing side open until the server is done, so
//             a read that finds nothing waits (for 20 ms here) instead of
//             seeing the peer gone
//   A length is one byte below 0xF0, or (b - 0xF0) * 256 + the next byte; a
//   message is cut short where the input ends. At most 64 messages are sent.
//
// Oracle: the run sees at least one argument and at most PIPE_MAX_ARGS, none
// empty and none with a blank, at most PIPE_MAX_DATA bytes of them in all, and
// a null behind the last; the busy flag is clear again when the connection
// ends; a reply is sent only after a run.
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_support.h"
#include "pipe.h"
#include "platform/os2_codes.h"
#include "xmem.h"

namespace {

using namespace fuzzsupport;

constexpr char INSTANCE[] = "\\PIPE\\VEXOFUZZ";
constexpr int MAX_MESSAGES = 64;
// The server end's read timeout: short, since a peer that stays waits for it.
constexpr uint32_t READ_TIMEOUT_MS = 20;

void prepare_rundir() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("VORNGATE_RUNDIR", scratch_dir::instance().file("run").c_str(), 1);
}

std::vector<std::string> split_messages(input_bytes &in) {
    std::vector<std::string> messages;
    while (!in.empty() && messages.size() < MAX_MESSAGES) {
        size_t len = in.byte();
        if (len >= 0xF0) len = (len - 0xF0) * 256 + in.byte();
        std::string m(reinterpret_cast<const char *>(in.data()), len < in.size() ? len : in.size());
        in.skip(len);
        messages.push_back(std::move(m));
    }
    return messages;
}

// The peer: every message, then the end of its writing side; it stays to read
// what the server says unless told to leave.
void peer(const std::vector<std::string> &messages, bool leave_early, bool stay) {
    pipe_endpoint client;
    strlcpy(client.name, INSTANCE, sizeof client.name);
    if (pipe_open(client) != 0) {
        fprintf(stderr, "pipe_fuzz: cannot open the instance\n");
        abort();
    }
    for (const std::string &m : messages)
        if (pipe_send(client, m.data(), static_cast<uint32_t>(m.size())) != 0) break;
    if (leave_early)
        shutdown(np_fd(client.handle), SHUT_RDWR);
    else if (!stay)
        shutdown(np_fd(client.handle), SHUT_WR);
    char buf[64];
    unsigned got = 0;
    while (!leave_early) {
        unsigned rc = np_read(client.handle, buf, sizeof buf, &got);
        if (rc != NO_ERROR && rc != ERROR_MORE_DATA) break;
    }
    pipe_close(client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare_rundir();
    input_bytes in(data, size);
    const uint8_t flags = in.byte();
    const bool detached = (flags & 1) != 0;
    const int run_status = ((flags >> 1) & 7) <= 4 ? (flags >> 1) & 7 : -1;
    const bool leave_early = (flags & 0x10) != 0;
    const bool stay = (flags & 0x20) != 0;
    const std::vector<std::string> messages = split_messages(in);

    pipe_endpoint server;
    pipe_set_server_end(server);
    strlcpy(server.name, INSTANCE, sizeof server.name);
    server.timeout = READ_TIMEOUT_MS;
    if (pipe_create(server) != 0) {
        fprintf(stderr, "pipe_fuzz: cannot create the instance: %s\n", platform_error_text());
        abort();
    }
    std::thread client(peer, std::cref(messages), leave_early, stay);
    if (pipe_connect(server) != 0) abort();

    std::atomic<int> busy{0};
    bool ran = false;
    connection_end end = serve_connection(server, 7, detached, &busy, [&](int argc, char **argv) {
        FUZZ_CHECK(!ran);
        ran = true;
        FUZZ_CHECK(busy == 1);
        FUZZ_CHECK(argc >= 1 && static_cast<uint32_t>(argc) <= PIPE_MAX_ARGS);
        FUZZ_CHECK(argv[argc] == nullptr);
        size_t total = 0;
        for (int i = 0; i < argc; ++i) {
            size_t len = strlen(argv[i]);
            FUZZ_CHECK(len > 0);
            FUZZ_CHECK(strchr(argv[i], ' ') == nullptr);
            total += len;
        }
        FUZZ_CHECK(total <= PIPE_MAX_DATA);
        return run_status;
    });
    FUZZ_CHECK(busy == 0);
    FUZZ_CHECK(ran == (end == connection_end::replied || end == connection_end::reply_failed));
    pipe_close(server);
    client.join();
    return 0;
}
