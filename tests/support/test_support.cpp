// Test helpers.
#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Gives tests throwaway directories, whole-file reads and writes, child processes with piped
// standard streams, and scoped changes to descriptors and environment variables. run_program
// prepares the child's environment and arguments before the fork, then feeds input and drains both
// outputs at the same time, so that no full pipe can stall the exchange. The scoped types save the
// old state when made and put it back when destroyed, so overlapping ones must be undone in
// reverse order.
extern char **environ;

namespace vexotest {

ScopedTempDir::ScopedTempDir() {
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, which is why
    // the template is copied to a writable buffer.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/vexotest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &contents) {
    std::ofstream f(path, std::ios::binary);
    f << contents;
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string program_path(const std::string &program) { return std::string(VEXO_BIN_DIR) + "/" + program; }
std::string fixture_path(const std::string &name) { return std::string(VEXO_FIXTURE_DIR) + "/" + name; }

namespace {

// Reads until end of file, which a pipe reports only once every copy of its write end is closed.
// Takes over fd and closes it.
std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return s;
}

}  // namespace

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                          const std::map<std::string, std::string> &env, const std::string &cwd) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");

    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        // Dropping overridden names here keeps a name from appearing twice, and an empty override
        // simply never comes back.
        if (env.count(name)) continue;
        envs.push_back(kv);
    }
    for (const auto &[k, v] : env)
        if (!v.empty()) envs.push_back(k + "=" + v);
    std::vector<char *> envp;
    // Pointers are taken only after envs is complete, since growth would move the strings.
    for (auto &s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);

    // A name with a slash is used as given; a relative one is resolved after the chdir in the
    // child.
    std::string path = program.find('/') == std::string::npos ? program_path(program) : program;
    std::vector<std::string> argstore;
    argstore.push_back(path);
    for (const auto &a : args) argstore.push_back(a);
    std::vector<char *> argv;
    for (auto &s : argstore) argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // If the child kept in[1], its own standard input would never reach end of file.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread writer([fd = in[1], &input] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        close(fd);
    });
    ProgramResult r;
    std::thread errreader([&] { r.err = drain(err[0]); });
    r.out = drain(out[0]);
    errreader.join();
    writer.join();
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Death by signal 11, for example, gives 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    // Text buffered earlier must reach the old target, not the capture.
    fflush(nullptr);
    char templ[] = "/tmp/vexocapture.XXXXXX";
    int tmp = mkstemp(templ);
    if (tmp < 0) throw std::runtime_error("mkstemp failed");
    path_ = templ;
    saved_ = dup(fd_);
    dup2(tmp, fd_);
    close(tmp);
}

std::string CaptureFd::finish() {
    // The destructor calls finish too, so a second call must do nothing.
    if (done_) return {};
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    done_ = true;
    std::string s = read_file(path_);
    unlink(path_.c_str());
    return s;
}

CaptureFd::~CaptureFd() { finish(); }

ScopedEnv::ScopedEnv(const std::string &name, const std::string &value, bool unset) : name_(name) {
    const char *old = getenv(name.c_str());
    // Tells a variable that was unset from one that was empty.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (unset)
        unsetenv(name.c_str());
    else
        setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace vexotest
