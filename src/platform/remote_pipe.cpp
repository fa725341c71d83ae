// Remote pipes: the TCP client end and the server's authenticated relay.
#include "platform/remote_pipe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/npipe.h"
#include "platform/os2_codes.h"

namespace {

// Counts the session slots in use. listen_loop takes a slot before it starts a thread, and
// count_guard in serve_session gives it back when that thread ends. It is atomic because the
// accepting thread and the session threads change it concurrently.
std::atomic<int> sessions{0};

// Bounds a single blocking receive or send on the socket, unlike the channel's deadline, which
// covers a run of reads. 1500 ms becomes 1 s and 500000 us; 0 gives a zero timeval, which means no
// timeout.
void set_timeouts(int fd, unsigned ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Turns off Nagle's delay, which could hold back a short message until earlier data is
// acknowledged.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects with a bounded wait; the result's codes as remote_open_pipe's.
unsigned tcp_connect(const std::string &host, int port, int *out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        set_platform_error("cannot resolve %s: %s", host.c_str(), gai_strerror(gai));
        return ERROR_BAD_NETPATH;
    }
    unsigned rc = ERROR_BAD_NETPATH;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        int c = connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (c != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&p, 1, static_cast<int>(REMOTE_HANDSHAKE_MS));
            } while (ready < 0 && errno == EINTR);
            // Preset so that a poll that runs out is reported as a timeout. When poll reports an
            // event, SO_ERROR replaces it with the connect's real result, 0 meaning connected.
            int err = ETIMEDOUT;
            socklen_t len = sizeof err;
            if (ready > 0) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            // Puts the late result where an immediate connect failure leaves its own, so the code
            // below handles both alike.
            errno = err;
            c = err == 0 ? 0 : -1;
        }
        if (c == 0) {
            // Only the connect needed a non-blocking socket. The channel's reads and writes rely
            // on blocking calls bounded by the socket timeouts.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            no_delay(fd);
            *out = fd;
            freeaddrinfo(list);
            return NO_ERROR;
        }
        // A refusal on one address outranks other failures: once rc is ERROR_PATH_NOT_FOUND, a
        // later unreachable address changes neither the code nor the error text.
        if (errno == ECONNREFUSED) {
            rc = ERROR_PATH_NOT_FOUND;  // the machine is there, no server on the port
        } else if (rc != ERROR_PATH_NOT_FOUND) {
            set_platform_error("cannot reach %s port %d: %s", host.c_str(), port, strerror(errno));
        }
        close(fd);
    }
    freeaddrinfo(list);
    return rc;
}

// Accepts the prefix plus at least one character, 7 to 255 bytes in all. Dots, slashes, further
// backslashes and zero bytes are refused, so the name stays one plain word and its c_str() is not
// cut short.
bool local_pipe_name(const std::vector<unsigned char> &msg) {
    static const char prefix[] = "\\PIPE\\";
    if (msg.size() <= sizeof prefix - 1 || msg.size() > 255) return false;
    if (memcmp(msg.data(), prefix, sizeof prefix - 1) != 0) return false;
    for (size_t i = sizeof prefix - 1; i < msg.size(); ++i) {
        unsigned char c = msg[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// Writes the low byte first whatever the host's byte order: 0x0102 becomes 02 01 00 00.
// remote_open_pipe puts the value together again in the same order.
void put_u32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One thread serves both directions, so the channel's message counters need no lock. It returns on
// the first failure at either end and leaves closing to serve_session.
void relay(secure_channel &channel, HPIPE local) {
    std::vector<unsigned char> msg;
    std::vector<unsigned char> buf(REMOTE_MAX_MESSAGE);
    for (;;) {
        pollfd p[2] = {{channel.fd(), POLLIN, 0}, {np_fd(local), POLLIN, 0}};
        int ready = poll(p, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tests for any event, not just POLLIN, so that a hangup or error also leads to a read,
        // whose failure ends the relay.
        if (p[0].revents) {
            if (channel.recv_message(msg) != NO_ERROR) return;
            unsigned written = 0;
            if (np_write(local, msg.data(), static_cast<unsigned>(msg.size()), &written) != NO_ERROR) return;
        }
        if (p[1].revents) {
            unsigned got = 0;
            unsigned rc = np_read(local, buf.data(), static_cast<unsigned>(buf.size()), &got);
            // ERROR_MORE_DATA is not an end: the bytes already read are passed on and the loop
            // continues.
            if (rc != NO_ERROR && rc != ERROR_MORE_DATA) return;
            if (channel.send_message(buf.data(), got) != NO_ERROR) return;
        }
    }
}

void serve_session(int fd, const remote_key *key) {
    // Declared first and so destroyed last: the slot is freed after the channel's destructor has
    // run, on every return path.
    struct count_guard {
        ~count_guard() { --sessions; }
    } guard;
    no_delay(fd);
    set_timeouts(fd, REMOTE_HANDSHAKE_MS);
    secure_channel channel(fd);
    // The proof and the pipe's name within the time limit in all, however the
    // peer spreads its bytes.
    channel.set_deadline(REMOTE_HANDSHAKE_MS);
    if (channel.server_handshake(*key) != NO_ERROR) return;
    std::vector<unsigned char> name;
    if (channel.recv_message(name) != NO_ERROR) return;
    channel.set_deadline(0);
    // The answer for a name that fails the check; np_open is then not called at all.
    unsigned rc = ERROR_INVALID_PARAMETER;
    HPIPE local = nullptr;
    if (local_pipe_name(name)) {
        std::string pipe(name.begin(), name.end());
        unsigned action = 0;
        rc = np_open(pipe.c_str(), &local, &action, 0);
    }
    unsigned char answer[4];
    put_u32(answer, rc);
    // The code is sent for failed opens too, so the client learns why. Relaying needs both a
    // successful open and a delivered answer.
    if (channel.send_message(answer, sizeof answer) == NO_ERROR && rc == NO_ERROR) {
        // The command may wait long for its turn: no timeout from here on.
        set_timeouts(fd, 0);
        relay(channel, local);
    }
    if (local) np_close(local);
}

void listen_loop(int lfd, const remote_key *key) {
    for (;;) {
        int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Descriptors or memory have run short, which may pass as sessions end. The pause
            // keeps the loop from spinning while the connection is still waiting.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                usleep(50000);
                continue;
            }
            return;
        }
        // fetch_add returns the count before the addition: with 63 sessions running the newcomer
        // gets in as the 64th, with 64 it is turned away and its slot returned.
        if (sessions.fetch_add(1) >= REMOTE_MAX_SESSIONS) {
            --sessions;
            close(c);
            continue;
        }
        // A started thread owns both the descriptor and the slot. If it cannot start, no
        // count_guard exists, so both are released here.
        try {
            std::thread(serve_session, c, key).detach();
        } catch (...) {
            --sessions;
            close(c);
        }
    }
}

}  // namespace

// The outputs may already be changed when it returns false. An empty value is accepted and gives
// an empty host with the default port.
bool split_host_port(const std::string &value, std::string &host, int &port) {
    port = REMOTE_DEFAULT_PORT;
    std::string port_text;
    if (!value.empty() && value[0] == '[') {
        size_t close = value.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:80" the bracket closes at index 4, so the host is "::1" and the port text
        // starts at index 6.
        host = value.substr(1, close - 1);
        if (close + 1 < value.size()) {
            if (value[close + 1] != ':') return false;
            port_text = value.substr(close + 2);
            if (port_text.empty()) return false;
        }
    } else {
        size_t colon = value.find(':');
        if (colon != std::string::npos && value.find(':', colon + 1) != std::string::npos) {
            host = value;  // a bare IPv6 address
        } else if (colon != std::string::npos) {
            host = value.substr(0, colon);
            port_text = value.substr(colon + 1);
            // A colon promises a port, so "host:" is refused rather than given the default.
            if (port_text.empty()) return false;
        } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
            host.clear();
            port_text = value;
        } else {
            host = value;
        }
    }
    if (!port_text.empty()) {
        // Five digits at most keep atoi within int; 99999 passes here and fails the range check
        // below.
        if (port_text.size() > 5 || port_text.find_first_not_of("0123456789") != std::string::npos) return false;
        port = atoi(port_text.c_str());
        if (port < 1 || port > 65535) return false;
    }
    return true;
}

unsigned remote_open_pipe(const char *machine, const char *pipe_name, std::unique_ptr<secure_channel> &channel) {
    const char *key_file = getenv("VORNGATE_KEYFILE");
    if (key_file == nullptr || *key_file == '\0') {
        set_platform_error("remote pipes need the shared key: VORNGATE_KEYFILE is not set");
        return ERROR_ACCESS_DENIED;
    }
    remote_key key;
    if (unsigned rc = load_remote_key(key_file, key)) return rc;
    std::string host;
    int port = 0;
    // A bare number parses as a port with no host. A listener may use that, but a client needs a
    // machine to call.
    if (!split_host_port(machine, host, port) || host.empty()) {
        set_platform_error("malformed machine name %s (want host or host:port)", machine);
        return ERROR_BAD_NETPATH;
    }
    int fd = -1;
    if (unsigned rc = tcp_connect(host, port, &fd)) return rc;
    set_timeouts(fd, REMOTE_HANDSHAKE_MS);
    // From here the channel owns the descriptor, so the early returns below close it.
    auto ch = std::make_unique<secure_channel>(fd);
    ch->set_deadline(REMOTE_HANDSHAKE_MS);
    if (unsigned rc = ch->client_handshake(key)) {
        // A wrong key shows in the server's proof; a server that hangs up
        // before giving one serves as many remote clients as it takes.
        return rc == ERROR_BROKEN_PIPE ? ERROR_PIPE_BUSY : rc;
    }
    // Lifts the total limit only; the socket timeouts still bound the wait for the server's
    // answer.
    ch->set_deadline(0);
    if (unsigned rc = ch->send_message(pipe_name, strlen(pipe_name))) return rc;
    std::vector<unsigned char> answer;
    if (unsigned rc = ch->recv_message(answer)) return rc;
    if (answer.size() != 4) return ERROR_BAD_PIPE;
    // The top byte is cast first because shifting a promoted int by 24 could reach the sign bit.
    unsigned rc = answer[0] | answer[1] << 8 | answer[2] << 16 | static_cast<unsigned>(answer[3]) << 24;
    if (rc != NO_ERROR) return rc;
    set_timeouts(fd, 0);  // the reply comes when the command has run
    // The caller's pointer is set only on full success; on failure it keeps its old value.
    channel = std::move(ch);
    return NO_ERROR;
}

// Binds and listens before starting the thread, so once it returns NO_ERROR clients can already
// connect. The key is on the heap because detached threads go on reading it; each failure path
// deletes it.
unsigned remote_listener_start(const char *listen_address, const char *key_file) {
    auto *key = new remote_key;  // lives as long as the listener, i.e. the process
    if (unsigned rc = load_remote_key(key_file, *key)) {
        delete key;
        return rc;
    }
    std::string host;
    int port = 0;
    if (!split_host_port(listen_address, host, port)) {
        delete key;
        set_platform_error("malformed VORNGATE_LISTEN value %s (want host:port, :port or port)", listen_address);
        return ERROR_INVALID_PARAMETER;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    // With AI_PASSIVE a null host yields the wildcard address, so ":port" or "port" listens on all
    // interfaces.
    int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        delete key;
        set_platform_error("cannot resolve %s: %s", host.c_str(), gai_strerror(gai));
        return ERROR_BAD_NETPATH;
    }
    int lfd = -1;
    int err = 0;
    // Stops at the first address that can be bound and listened on, so one socket serves even if
    // the name has several addresses.
    for (addrinfo *ai = list; ai && lfd < 0; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        // Lets a restarted server bind its port while old connections linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 16) == 0) {
            lfd = fd;
        } else {
            // Saved before close, which may overwrite errno.
            err = errno;
            close(fd);
        }
    }
    freeaddrinfo(list);
    if (lfd < 0) {
        delete key;
        set_platform_error("cannot listen on %s: %s", listen_address, strerror(err));
        return ERROR_ACCESS_DENIED;
    }
    // A running listener thread takes over the socket and the key. If it cannot be started, both
    // are released here.
    try {
        std::thread(listen_loop, lfd, key).detach();
    } catch (...) {
        close(lfd);
        delete key;
        set_platform_error("cannot start the network listener");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return NO_ERROR;
}
