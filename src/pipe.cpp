// Pipe endpoint and wire format, shared by the server and the client.
#include "pipe.h"

#include <cstdio>
#include <cstring>

#include "platform/os2_codes.h"

namespace {

// Stands in for the program name when received data holds no token at all, so
// that a run always gets one.
char placeholder_progname[] = "Vornpost";

const char RECV_PAIR_MESSAGE[] = "Фигня: RecvCmdFromClient Get %i bytes, cmd=%x, data=[%x]\n";
const char HANDSHAKE_MESSAGE[] = "Error HandShake pipe rc=%i, exit(2) from thread ";
const char RECV_ERROR_MESSAGE[] = "Recv error=%i\n";

int read_word(pipe_endpoint &ep, char word[HANDSHAKE_BYTES + 1]) {
    // One byte more than the word's message, always NUL, so a peer that sends
    // nine letters cannot make the comparison read past the buffer.
    memset(word, 0, HANDSHAKE_BYTES + 1);
    // The count is not needed: the buffer was zeroed, so a short or failed read leaves a word that
    // does not match in strcmp.
    unsigned got = 0;
    return static_cast<int>(np_read(ep.handle, word, HANDSHAKE_BYTES, &got));
}

// Sends the 8 letters and their NUL, so word must point to at least 9 bytes.
int send_word(pipe_endpoint &ep, const char *word) { return pipe_send(ep, word, HANDSHAKE_BYTES); }

}  // namespace

// The endpoint owns its handle, which is why copying is deleted: two copies would close the same
// instance.
pipe_endpoint::~pipe_endpoint() { pipe_close(*this); }

// Changing the role is what makes pipe_create and pipe_connect accept the endpoint and pipe_open
// refuse it. Name and handle stay as they are.
void pipe_set_server_end(pipe_endpoint &ep) {
    ep.open_mode = NP_ACCESS_DUPLEX;
    ep.pipe_mode = MESSAGE_PIPE_MODE;
    ep.outbound = PIPE_BUFFER_BYTES;
    ep.inbound = PIPE_BUFFER_BYTES;
    ep.timeout = PIPE_TIMEOUT_MS;
    ep.role = PIPE_ROLE_SERVER;
}

std::string pipe_instance_name(int k, const char *machine) {
    std::string name;
    if (machine) name = std::string("\\\\") + machine + "\\";
    name += PIPE_BASE_NAME;
    if (k != 0) name += std::to_string(k);
    return name;
}

int pipe_create(pipe_endpoint &ep) {
    if (ep.role != PIPE_ROLE_SERVER) return -1;
    // np_create overwrites ep.handle, so an instance still held must be closed first or its handle
    // would be lost.
    pipe_close(ep);
    return static_cast<int>(
        np_create(ep.name, &ep.handle, ep.open_mode, ep.pipe_mode, ep.outbound, ep.inbound, ep.timeout));
}

int pipe_connect(pipe_endpoint &ep) {
    if (ep.role != PIPE_ROLE_SERVER || ep.handle == nullptr) return -1;
    return static_cast<int>(np_connect(ep.handle));
}

int pipe_open(pipe_endpoint &ep) {
    if (ep.role != PIPE_ROLE_CLIENT) return -1;
    pipe_close(ep);  // an endpoint holds one instance at a time
    unsigned action = 0;
    int rc = static_cast<int>(np_open(ep.name, &ep.handle, &action, ep.open_mode));
    ep.open_action = action;
    return rc;
}

// The client writes first and the server reads first; the two orders must stay opposite, or both
// ends would wait for each other. On a wrong greeting the server sends no answer.
int pipe_handshake(pipe_endpoint &ep) {
    if (ep.handle == nullptr) return -1;
    char word[HANDSHAKE_BYTES + 1];
    if (ep.role == PIPE_ROLE_SERVER) {
        read_word(ep, word);  // whatever the read says, the word decides
        if (strcmp(word, PIPE_GREETING) != 0) return HANDSHAKE_WRONG_WORD;
        return send_word(ep, PIPE_ANSWER) == 0 ? 0 : HANDSHAKE_WRITE_FAILED;
    }
    if (send_word(ep, PIPE_GREETING) != 0) return HANDSHAKE_WRITE_FAILED;
    read_word(ep, word);
    return strcmp(word, PIPE_ANSWER) == 0 ? 0 : HANDSHAKE_WRONG_WORD;
}

// Shifting instead of copying memory fixes the byte order whatever the host's is: first = 258 is
// stored as 02 01 00 00 in out[0..3].
void put_pair(unsigned char out[8], uint32_t first, uint32_t second) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(first >> (8 * i));
        out[4 + i] = static_cast<unsigned char>(second >> (8 * i));
    }
}

void get_pair(const unsigned char in[8], uint32_t &first, uint32_t &second) {
    first = second = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast comes before the shift because a byte of 128 or more shifted by 24 would not
        // fit in an int.
        first |= static_cast<uint32_t>(in[i]) << (8 * i);
        second |= static_cast<uint32_t>(in[4 + i]) << (8 * i);
    }
}

int RecvCmdFromClient(pipe_endpoint &ep, uint32_t &first, uint32_t &second) {
    first = second = 0;
    if (ep.handle == nullptr) return -1;
    unsigned char buf[8] = {0};
    unsigned got = 0;
    unsigned rc = np_read(ep.handle, buf, 8, &got);
    unsigned count = got;
    while (rc == ERROR_MORE_DATA) {
        if (count >= 8) {
            rc = NO_ERROR;
            break;
        }
        // Further pieces are appended behind the bytes already there, and the request shrinks to
        // the room left in buf.
        rc = np_read(ep.handle, buf + count, 8 - count, &got);
        count += got;
    }
    if (rc == ERROR_BROKEN_PIPE) {
        rc = NO_ERROR;
        // A peer that went away counts as having sent nothing, even after part of a pair;
        // serve_connection then sees argument count 0 and ends without a "Recv error" message.
        count = 0;
    }
    if (rc != NO_ERROR) return static_cast<int>(rc);
    // Decoded before the size check because the message below prints both values. Missing bytes
    // read as 0: the five bytes 02 00 00 00 07 print cmd=2, data=[7] and give -1, with first and
    // second left set.
    get_pair(buf, first, second);
    if (count == 8) return 0;
    if (count == 0) {
        first = second = 0;
        return 0;
    }
    printf(RECV_PAIR_MESSAGE, static_cast<int>(count), first, second);
    fflush(stdout);
    return -1;
}

int recv_data(pipe_endpoint &ep, char *buffer, uint32_t n, uint32_t &got) {
    got = 0;
    if (ep.handle == nullptr) return -1;
    unsigned rc = NO_ERROR;
    // With n = 0 no read takes place and the result is 0.
    for (int attempt = 0; attempt < 8 && got < n; ++attempt) {
        unsigned part = 0;
        rc = np_read(ep.handle, buffer + got, n - got, &part);
        // ERROR_MORE_DATA is no failure here: the loop goes on while buffer has room, and the code
        // is returned only once all n bytes are in.
        if (rc != NO_ERROR && rc != ERROR_MORE_DATA) return static_cast<int>(rc);
        got += part;
    }
    if (got < n) return 0;  // eight short attempts: take what arrived
    return static_cast<int>(rc);
}

int pipe_send(pipe_endpoint &ep, const void *buffer, uint32_t length) {
    if (ep.handle == nullptr) return -1;
    unsigned written = 0;
    unsigned rc = np_write(ep.handle, buffer, length, &written);
    if (rc != NO_ERROR) return static_cast<int>(rc);
    return written == length ? 0 : -1;
}

int pipe_close(pipe_endpoint &ep) {
    if (ep.handle == nullptr) return 0;
    int rc = static_cast<int>(np_close(ep.handle));
    // Cleared even when np_close fails, so that a later pipe_close or the destructor does not
    // close the handle a second time.
    ep.handle = nullptr;
    return rc;
}

int pipe_query_state(pipe_endpoint &ep) {
    if (ep.handle == nullptr) return -1;
    unsigned state = 0;
    // The result is the return code of np_query_state; the value written to state is dropped.
    // serve_connection compares the result with ERROR_ codes.
    return static_cast<int>(np_query_state(ep.handle, &state));
}

// The tokens point into data, which must outlive them. "a  b c" with max_args 2 gives "a" and "b";
// the space behind b becomes a NUL and the rest is ignored.
std::vector<char *> split_command(char *data, uint32_t max_args) {
    std::vector<char *> tokens;
    char *p = data;
    while (tokens.size() < max_args) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        tokens.push_back(p);
        while (*p != '\0' && *p != ' ') ++p;
        if (*p == '\0') break;
        *p++ = '\0';
    }
    return tokens;
}

std::string join_arguments(const std::vector<std::string> &args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

connection_end serve_connection(pipe_endpoint &ep, int slot, bool detached, std::atomic<int> *busy,
                                const std::function<int(int, char **)> &run) {
    // Clears busy on each way out once the flag is set, also when run throws. Until then the flag
    // is null, so a return before the command header leaves busy untouched.
    struct busy_scope {
        std::atomic<int> *flag;
        ~busy_scope() {
            if (flag) *flag = 0;
        }
    } busy_guard{nullptr};

    int rc = pipe_handshake(ep);
    if (rc != 0) {
        printf(HANDSHAKE_MESSAGE, rc);
        printf("%i\n", slot);
        fflush(stdout);
        return connection_end::handshake_failed;
    }

    uint32_t argc_in = 0, length = 0;
    rc = RecvCmdFromClient(ep, argc_in, length);
    if (rc != 0) {
        if (rc == -1) {
            // -1 can mean a pair of the wrong size or a lost connection; if the pipe's state shows
            // the peer is gone, the return is silent.
            int state = pipe_query_state(ep);
            if (state == static_cast<int>(ERROR_BAD_PIPE) || state == static_cast<int>(ERROR_PIPE_NOT_CONNECTED))
                return connection_end::no_command;
        }
        if (!detached) {
            printf(RECV_ERROR_MESSAGE, rc);
            fflush(stdout);
        }
        return connection_end::no_command;
    }
    if (argc_in == 0) return connection_end::no_command;
    if (busy) {
        *busy = 1;
        busy_guard.flag = busy;
    }

    if (argc_in > PIPE_MAX_ARGS) argc_in = PIPE_MAX_ARGS;
    // One byte of the buffer stays free for the NUL set at data[got]. A single 5000-byte message
    // is cut to 4095 here, so recv_data ends with ERROR_MORE_DATA and the command is not run.
    if (length > PIPE_MAX_DATA) length = PIPE_MAX_DATA;
    char data[PIPE_DATA_BUFFER];
    uint32_t got = 0;
    if (recv_data(ep, data, length, got) != 0) return connection_end::no_command;
    data[got] = '\0';

    std::vector<char *> argv = split_command(data, argc_in);
    if (argv.empty()) argv.push_back(placeholder_progname);
    int argc = static_cast<int>(argv.size());
    // Added after argc was taken, so the count leaves out the closing null pointer, as with main.
    // It must precede data(), because push_back may move the array.
    argv.push_back(nullptr);
    int status = run(argc, argv.data());

    unsigned char reply[8];
    // The added 1 keeps a status of 0 apart from no reply: RecvCmdFromClient gives the pair 0, 0
    // when the peer sent nothing, while status 0 arrives as 1, 0.
    put_pair(reply, static_cast<uint32_t>(status + 1), 0);
    if (pipe_send(ep, reply, sizeof reply) != 0) return connection_end::reply_failed;
    return connection_end::replied;
}
