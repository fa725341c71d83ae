// Named message pipes on Unix-domain SOCK_SEQPACKET sockets (and TCP for
// remote names, through remote_pipe).
#include "platform/npipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os2_codes.h"
#include "platform/remote_pipe.h"
#include "platform/rundir.h"

struct np_pipe {
    bool server = false;
    int fd = -1;         // the connection
    int listen_fd = -1;  // server end until a client is taken
    std::string path;    // server end: the socket it bound
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned timeout_ms = 0;
    std::vector<unsigned char> pending;  // rest of a message read in part
    size_t pending_off = 0;
    std::unique_ptr<secure_channel> remote;
};

namespace {

// Pipe servers hold this file's lock shared for as long as they live, so a
// client that finds a socket nobody accepts on can tell an instance in use
// (a server holds it) from one left by a server that was killed (nobody does).
const char SERVERS_FILE[] = ".servers";

std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

bool hold_servers_lock(const std::string &dir) {
    static std::mutex guard;
    static std::string held_dir;
    std::lock_guard<std::mutex> lock(guard);
    if (held_dir == dir) return true;
    std::string file = dir + "/" + SERVERS_FILE;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        set_platform_error("cannot open %s: %s", file.c_str(), strerror(errno));
        return false;
    }
    while (flock(fd, LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        set_platform_error("cannot lock %s: %s", file.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    // Kept open (and locked) until the process ends; a later directory (tests
    // change the runtime directory) gets its own.
    held_dir = dir;
    return true;
}

bool server_alive(const std::string &dir) {
    std::string file = dir + "/" + SERVERS_FILE;
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool alive = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);  // drops our own lock if we got it
    return alive;
}

bool fill_address(const std::string &path, sockaddr_un &addr) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        set_platform_error("the socket path %s is too long", path.c_str());
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

bool peer_allowed(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid() || cred.uid == 0;
}

void set_timeouts(int fd, unsigned ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// One whole message of a SOCK_SEQPACKET socket.
unsigned recv_local_message(int fd, std::vector<unsigned char> &msg) {
    bool reset_seen = false;
    for (;;) {
        ssize_t n = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A peer that closed with our messages unread reports a reset once;
            // what it sent before is still queued and comes first.
            if (errno == ECONNRESET && !reset_seen) {
                reset_seen = true;
                continue;
            }
            return os2_code_from_errno(errno);
        }
        if (n == 0) {
            char c;
            (void)recv(fd, &c, 1, MSG_DONTWAIT);  // consume a zero-length message, if that was one
            return ERROR_BROKEN_PIPE;
        }
        msg.resize(static_cast<size_t>(n));
        ssize_t got;
        do {
            got = recv(fd, msg.data(), msg.size(), 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) return os2_code_from_errno(errno);
        if (got == 0) return ERROR_BROKEN_PIPE;
        msg.resize(static_cast<size_t>(got));
        return NO_ERROR;
    }
}

// Is a socket at path accepting connections (another live server end)?
bool socket_in_service(const std::string &path) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return false;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    bool in_service = rc == 0 || errno == EAGAIN;
    close(fd);
    return in_service;
}

unsigned open_local(const char *name, HPIPE *handle) {
    std::string path;
    if (unsigned rc = rundir_object_path(name, false, path)) return rc;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : os2_code_from_errno(errno);
    if (!S_ISSOCK(st.st_mode)) {
        set_platform_error("refusing %s: it is not a socket", path.c_str());
        return ERROR_ACCESS_DENIED;
    }
    sockaddr_un addr;
    if (!fill_address(path, addr)) return ERROR_INVALID_PARAMETER;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return os2_code_from_errno(errno);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        if (err == ENOENT) return ERROR_PATH_NOT_FOUND;
        if (err == EAGAIN) return ERROR_PIPE_BUSY;  // its queue is full
        if (err == ECONNREFUSED) return server_alive(dir_of(path)) ? ERROR_PIPE_BUSY : ERROR_PATH_NOT_FOUND;
        return os2_code_from_errno(err);
    }
    if (!peer_allowed(fd)) {
        close(fd);
        set_platform_error("refusing %s: its server runs as another user", path.c_str());
        return ERROR_ACCESS_DENIED;
    }
    // Wait for the server end to take this connection.
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, static_cast<int>(NP_OPEN_WAIT_MS));
    } while (ready < 0 && errno == EINTR);
    unsigned char ack = 0;
    ssize_t n = ready > 0 ? recv(fd, &ack, 1, 0) : -1;
    if (n != 1 || ack != NP_ACCEPTED) {
        close(fd);
        return ERROR_PIPE_BUSY;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto *h = new np_pipe;
    h->fd = fd;
    *handle = h;
    return NO_ERROR;
}

}  // namespace

unsigned np_create(const char *name, HPIPE *handle, unsigned open_mode, unsigned pipe_mode, unsigned, unsigned,
                   unsigned timeout_ms) {
    clear_platform_error();
    // Full duplex, one instance per name: the only kind the system uses.
    if ((open_mode & 0x3) != 0x2 || (pipe_mode & 0xff) != 1) return ERROR_INVALID_PARAMETER;
    std::string path;
    if (unsigned rc = rundir_object_path(name, true, path)) return rc;
    if (!hold_servers_lock(dir_of(path))) return ERROR_ACCESS_DENIED;

    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            set_platform_error("refusing %s: something that is not a socket is in its place", path.c_str());
            return ERROR_ACCESS_DENIED;
        }
        if (socket_in_service(path)) return ERROR_PIPE_BUSY;
        unlink(path.c_str());  // left by a server that ended without closing it
    }
    sockaddr_un addr;
    if (!fill_address(path, addr)) return ERROR_INVALID_PARAMETER;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return os2_code_from_errno(errno);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        lstat(path.c_str(), &st) != 0) {
        int err = errno;
        close(fd);
        set_platform_error("cannot create the pipe %s: %s", path.c_str(), strerror(err));
        return err == EADDRINUSE ? ERROR_PIPE_BUSY : os2_code_from_errno(err);
    }
    auto *h = new np_pipe;
    h->server = true;
    h->listen_fd = fd;
    h->path = path;
    h->dev = st.st_dev;
    h->ino = st.st_ino;
    h->timeout_ms = timeout_ms;
    *handle = h;
    return NO_ERROR;
}

unsigned np_connect(HPIPE h) {
    if (h == nullptr || !h->server) return ERROR_INVALID_HANDLE;
    if (h->listen_fd < 0) return ERROR_BAD_PIPE;
    for (;;) {
        int c = accept4(h->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return os2_code_from_errno(errno);
        }
        if (!peer_allowed(c)) {
            ucred cred{};
            socklen_t len = sizeof cred;
            getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len);
            fprintf(stderr, "%s: refused a connection from uid %lu\n", h->path.c_str(),
                    static_cast<unsigned long>(cred.uid));
            fflush(stderr);
            close(c);
            continue;
        }
        if (h->timeout_ms) set_timeouts(c, h->timeout_ms);
        // The instance is in use from now on: further clients find nobody listening.
        close_fd(h->listen_fd);
        h->fd = c;
        (void)send(c, &NP_ACCEPTED, 1, MSG_NOSIGNAL);  // a client that left already shows on the first read
        return NO_ERROR;
    }
}

unsigned np_open(const char *name, HPIPE *handle, unsigned *action, unsigned) {
    clear_platform_error();
    if (name == nullptr || handle == nullptr) return ERROR_INVALID_PARAMETER;
    unsigned rc;
    if (name[0] == '\\' && name[1] == '\\') {
        const char *machine = name + 2;
        const char *sep = strchr(machine, '\\');
        if (sep == nullptr || sep == machine) return ERROR_INVALID_PARAMETER;
        std::unique_ptr<secure_channel> channel;
        // "\\machine\" and the local name "\PIPE\...".
        const char *local = sep + 1;
        if (*local != '\\') return ERROR_INVALID_PARAMETER;
        rc = remote_open_pipe(std::string(machine, static_cast<size_t>(sep - machine)).c_str(), local, channel);
        if (rc == NO_ERROR) {
            auto *h = new np_pipe;
            h->fd = channel->fd();
            h->remote = std::move(channel);
            *handle = h;
        }
    } else {
        rc = open_local(name, handle);
    }
    if (rc == NO_ERROR && action) *action = 1;  // the pipe existed
    return rc;
}

unsigned np_read(HPIPE h, void *buffer, unsigned length, unsigned *bytes_read) {
    *bytes_read = 0;
    if (h == nullptr || h->fd < 0) return ERROR_INVALID_HANDLE;
    if (h->pending_off >= h->pending.size()) {
        std::vector<unsigned char> msg;
        unsigned rc = h->remote ? h->remote->recv_message(msg) : recv_local_message(h->fd, msg);
        if (rc) return rc;
        h->pending = std::move(msg);
        h->pending_off = 0;
        if (h->pending.empty()) return ERROR_BROKEN_PIPE;
    }
    size_t left = h->pending.size() - h->pending_off;
    size_t n = left < length ? left : length;
    if (n) memcpy(buffer, h->pending.data() + h->pending_off, n);
    h->pending_off += n;
    *bytes_read = static_cast<unsigned>(n);
    if (h->pending_off < h->pending.size()) return ERROR_MORE_DATA;
    h->pending.clear();
    h->pending_off = 0;
    return NO_ERROR;
}

unsigned np_write(HPIPE h, const void *buffer, unsigned length, unsigned *bytes_written) {
    *bytes_written = 0;
    if (h == nullptr || h->fd < 0) return ERROR_INVALID_HANDLE;
    if (h->remote) {
        unsigned rc = h->remote->send_message(buffer, length);
        if (rc == NO_ERROR) *bytes_written = length;
        return rc;
    }
    ssize_t n;
    do {
        n = send(h->fd, buffer, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return os2_code_from_errno(errno);
    *bytes_written = static_cast<unsigned>(n);
    return NO_ERROR;
}

unsigned np_query_state(HPIPE h, unsigned *state) {
    if (state) *state = 0;
    if (h == nullptr) return ERROR_BAD_PIPE;
    if (h->fd < 0) return ERROR_PIPE_NOT_CONNECTED;
    pollfd p{h->fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)))
        return ERROR_PIPE_NOT_CONNECTED;
    return NO_ERROR;
}

unsigned np_close(HPIPE h) {
    if (h == nullptr) return ERROR_INVALID_HANDLE;
    if (!h->path.empty()) {
        // Only the socket this end bound: a later server may have replaced it.
        struct stat st;
        if (lstat(h->path.c_str(), &st) == 0 && st.st_dev == h->dev && st.st_ino == h->ino) unlink(h->path.c_str());
    }
    if (h->remote) {
        h->remote.reset();  // owns and closes the connection
        h->fd = -1;
    }
    close_fd(h->fd);
    close_fd(h->listen_fd);
    delete h;
    return NO_ERROR;
}

int np_fd(HPIPE h) {
    if (h == nullptr) return -1;
    return h->fd >= 0 ? h->fd : h->listen_fd;
}
