// Test helpers for the service layer: a program running in the background with
// its output in files, and a client that speaks the pipe wire format by hand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexotest {

struct BackgroundOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // as run_program: an empty value removes the variable
    bool stdin_pipe = false;                 // else standard input is /dev/null
    bool controlling_tty = false;            // else the program runs without one (detached)
    std::string cwd;                         // working directory; empty: the test's own
};

// A built program started in its own session; stdout and stderr go to files in
// dir. The destructor kills it (SIGKILL) if it still runs and reaps it.
class BackgroundProgram {
  public:
    BackgroundProgram(const std::string &program, const std::string &dir, const BackgroundOptions &options);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo);
    // The exit status (128 + signal when killed), or -1 when it still runs after timeout_ms.
    int wait(int timeout_ms = 10000);
    bool running();
    std::string out() const;
    std::string err() const;
    // Polls stdout (or stderr) until it contains text.
    bool wait_for_output(const std::string &text, int timeout_ms = 10000, bool on_stderr = false) const;
    void write_stdin(const std::string &data);
    void close_stdin();

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int stdin_fd_ = -1;
    int tty_master_ = -1;
    std::string out_path_, err_path_;
};

// Path of pipe instance k's socket in a runtime directory.
std::string pipe_socket_path(const std::string &rundir, int instance);
// Polls until instance k's socket exists.
bool wait_for_pipe(const std::string &rundir, int instance, int timeout_ms = 10000);

// The pipe wire format written out by hand, over the socket of one instance.
class RawPipeClient {
  public:
    RawPipeClient() = default;
    ~RawPipeClient();
    RawPipeClient(const RawPipeClient &) = delete;
    RawPipeClient &operator=(const RawPipeClient &) = delete;

    // Connects to instance k and waits for the server to take the connection.
    bool connect(const std::string &rundir, int instance);
    // Tries the 32 instances once; the instance connected, or -1.
    int connect_any(const std::string &rundir);
    bool send(const std::string &message);
    bool send_header(uint32_t argc, uint32_t length);
    // The next message; nullopt when the server closed or nothing came in time.
    std::optional<std::string> recv(int timeout_ms = 10000);
    // Greeting out, answer in: true when the answer is the server's word.
    bool greet();
    // Greeting, header and data; the reply's first field, or nullopt without one.
    std::optional<uint32_t> request(const std::vector<std::string> &args);
    void close();

  private:
    int fd_ = -1;
};

// Little-endian 8-byte pair.
std::string wire_pair(uint32_t first, uint32_t second);

// A free TCP port on the loopback interface (closed again, so a small race).
int free_loopback_port();

// Whether the classifier behind the programs is complete enough for tests that
// classify through it: vexosift -V ends with status 0 and prints its version.
bool classifier_ready();

}  // namespace vexotest
