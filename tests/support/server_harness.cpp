// Test helpers for the service layer.
#include "server_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "pipe.h"
#include "test_support.h"

// Starts programs in the background and talks to a server over its Unix socket, with a deadline on
// the waits for output, exit and replies. A started program writes to two files, which the test
// polls by reading them again, and its exit status is kept once it has been collected. The client
// connects, waits for a one-byte acknowledgement, and then exchanges a greeting, a header and the
// data as separate messages. Both classes own their descriptors and mark a closed one with -1.
extern char **environ;

namespace vexotest {

namespace {

// Exit code 3 stays 3, and death by SIGKILL (9) becomes 137. The result is never negative, which
// leaves -1 free to mean "still running".
int decode_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

// Inherited variables named in env are dropped first, whatever their new value. Only non-empty
// values are added back, so an empty one leaves the variable unset rather than set to nothing.
std::vector<std::string> merged_environment(const std::map<std::string, std::string> &env) {
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        if (env.count(kv.substr(0, kv.find('=')))) continue;
        out.push_back(kv);
    }
    for (const auto &[k, v] : env)
        if (!v.empty()) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string &program, const std::string &dir,
                                     const BackgroundOptions &options) {
    // Process id plus serial number keeps the output files of several programs in one directory
    // apart, for example bg.4242.1.out and bg.4242.2.out.
    static int serial = 0;
    std::string tag = std::to_string(getpid()) + "." + std::to_string(++serial);
    out_path_ = dir + "/bg." + tag + ".out";
    err_path_ = dir + "/bg." + tag + ".err";

    int in[2] = {-1, -1};
    // Close-on-exec keeps the pipe's write end out of the started program. If it held a copy, it
    // would never see end of input after close_stdin().
    if (options.stdin_pipe && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string slave;
    if (options.controlling_tty) {
        tty_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty_master_ < 0 || grantpt(tty_master_) != 0 || unlockpt(tty_master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = ptsname(tty_master_);
    }
    std::string path = program.find('/') == std::string::npos ? program_path(program) : program;
    std::vector<std::string> argstore{path};
    argstore.insert(argstore.end(), options.args.begin(), options.args.end());
    // These pointers refer into argstore, so that vector must be complete before the loop and stay
    // unchanged until execve. The same holds for envp and envstore.
    std::vector<char *> argv;
    for (auto &s : argstore) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> envstore = merged_environment(options.env);
    std::vector<char *> envp;
    for (auto &s : envstore) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The new session has no controlling terminal. Opening the slave below can only attach one
        // because this process is now a session leader without a terminal.
        setsid();
        if (!slave.empty()) {
            int t = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            if (t < 0) _exit(126);
        }
        // This comes before the opens and execve below, so relative output or program paths are
        // resolved against cwd.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        int i = options.stdin_pipe ? in[0] : open("/dev/null", O_RDONLY);
        int o = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Opened last of the two output files, because the parent waits for this one; once it
        // exists, the stdout file does too.
        int e = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0) _exit(126);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        execve(path.c_str(), argv.data(), envp.data());
        // 127 means the program could not be executed, 126 that the setup before it failed. _exit
        // keeps the child from running the test process's exit handlers or flushing its copied
        // stdio buffers.
        _exit(127);
    }
    if (options.stdin_pipe) {
        close(in[0]);
        stdin_fd_ = in[1];
    }
    // Until the child has opened them, the files may not exist yet.
    for (int i = 0; i < 2000; ++i) {
        struct stat st;
        if (stat(err_path_.c_str(), &st) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

BackgroundProgram::~BackgroundProgram() {
    // A negative status_ means the child has not been reaped, so pid_ still belongs to it. After
    // reaping, the number could be reused and the kill could hit another process.
    if (status_ < 0 && pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
    }
    close_stdin();
    if (tty_master_ >= 0) close(tty_master_);
    unlink(out_path_.c_str());
    unlink(err_path_.c_str());
}

void BackgroundProgram::signal(int signo) {
    if (status_ < 0) kill(pid_, signo);
}

int BackgroundProgram::wait(int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (status_ < 0) {
        int st;
        // The check comes before the deadline test, so even a timeout of 0 looks at the child
        // once; running() relies on that.
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            status_ = decode_status(st);
            break;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

bool BackgroundProgram::running() { return wait(0) < 0; }

std::string BackgroundProgram::out() const { return read_file(out_path_); }
std::string BackgroundProgram::err() const { return read_file(err_path_); }

bool BackgroundProgram::wait_for_output(const std::string &text, int timeout_ms, bool on_stderr) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The whole file is searched each time, so text printed before this call matches at once.
        // To wait for a repeated line, the text must contain something new.
        if ((on_stderr ? err() : out()).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BackgroundProgram::write_stdin(const std::string &data) {
    size_t off = 0;
    // A pipe may take only part of the data, so the rest is sent in further rounds. Without an
    // open pipe nothing happens, and an error other than EINTR ends the loop silently.
    while (stdin_fd_ >= 0 && off < data.size()) {
        ssize_t n = ::write(stdin_fd_, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

void BackgroundProgram::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string pipe_socket_path(const std::string &rundir, int instance) {
    // Instance 0 carries no number: 0 gives VORNGATE, 3 gives VORNGATE3.
    return rundir + "/PIPE/VORNGATE" + (instance ? std::to_string(instance) : "");
}

bool wait_for_pipe(const std::string &rundir, int instance, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string path = pipe_socket_path(rundir, instance);
    for (;;) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

RawPipeClient::~RawPipeClient() { close(); }

bool RawPipeClient::connect(const std::string &rundir, int instance) {
    close();
    std::string path = pipe_socket_path(rundir, instance);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed structure leaves a terminating
    // null byte after the copy.
    if (path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), path.size());
    // SOCK_SEQPACKET keeps message boundaries, which the size checks on single recv() results
    // depend on. Non-blocking mode makes connect fail at once instead of waiting on a full queue;
    // it is switched off again afterwards.
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    // The server sends one byte when it has taken the connection.
    auto ack = recv(2000);
    if (!ack || ack->size() != 1) {
        close();
        return false;
    }
    return true;
}

int RawPipeClient::connect_any(const std::string &rundir) {
    for (int k = 0; k < PIPE_INSTANCES; ++k)
        if (connect(rundir, k)) return k;
    return -1;
}

bool RawPipeClient::send(const std::string &message) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(message.size());
}

bool RawPipeClient::send_header(uint32_t argc, uint32_t length) { return send(wire_pair(argc, length)); }

std::optional<std::string> RawPipeClient::recv(int timeout_ms) {
    if (fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);  // queued data first
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

bool RawPipeClient::greet() {
    // Length 9 takes in the literal's terminating null byte, so eight letters and a zero go out;
    // the answer must have the same form.
    if (!send(std::string("KNOCKING", 9))) return false;
    auto answer = recv();
    return answer && *answer == std::string("WELCOMED", 9);
}

std::optional<uint32_t> RawPipeClient::request(const std::vector<std::string> &args) {
    if (!greet()) return std::nullopt;
    std::string data;
    // Arguments are joined by single spaces without quoting: {"-d", "x y"} becomes "-d x y",
    // announced as 2 arguments and 6 bytes.
    for (size_t i = 0; i < args.size(); ++i) data += (i ? " " : "") + args[i];
    if (!send_header(static_cast<uint32_t>(args.size()), static_cast<uint32_t>(data.size())) || !send(data))
        return std::nullopt;
    auto reply = recv(60000);
    if (!reply || reply->size() != 8) return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(reply->data());
    // The reply is a pair as wire_pair() builds it, and only the first half is used: 03 00 00 00
    // gives 3. Unsigned bytes prevent sign extension from 0x80 upwards.
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

void RawPipeClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string wire_pair(uint32_t first, uint32_t second) {
    std::string s(8, '\0');
    for (int i = 0; i < 4; ++i) {
        // Each round places one byte of both numbers, lowest first: wire_pair(2, 300) gives 02 00
        // 00 00 2c 01 00 00.
        s[static_cast<size_t>(i)] = static_cast<char>((first >> (8 * i)) & 0xff);
        s[static_cast<size_t>(4 + i)] = static_cast<char>((second >> (8 * i)) & 0xff);
    }
    return s;
}

int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw std::runtime_error("no free port");
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

bool classifier_ready() {
    // The answer is kept for the life of the process, so the program is started once however many
    // tests ask.
    static int ready = -1;
    if (ready < 0) {
        ProgramResult r = run_program("vexosift", {"-V"});
        ready = r.status == 0 && r.err.find("version") != std::string::npos;
    }
    return ready == 1;
}

}  // namespace vexotest
