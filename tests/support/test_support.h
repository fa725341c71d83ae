// Test helpers: temporary directories, files, captured standard streams and
// running the built programs.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexotest {

// A fresh directory under $TMPDIR, removed with its contents at the end of scope.
class ScopedTempDir {
  public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir &) = delete;
    ScopedTempDir &operator=(const ScopedTempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &contents);
std::string read_file(const std::string &path);

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs a built program (by name, from the build's bin directory) with the given
// arguments, standard input and extra environment (name -> value; an empty value
// removes the variable). Working directory: cwd when not empty.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &input = "", const std::map<std::string, std::string> &env = {},
                          const std::string &cwd = "");

// Path of a built program.
std::string program_path(const std::string &program);
// Path of a file under tests/fixtures.
std::string fixture_path(const std::string &name);

// Captures what the code under test writes to stdout or stderr (file level).
class CaptureFd {
  public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    std::string finish();  // restores the descriptor and returns what was written

  private:
    int fd_;
    int saved_;
    std::string path_;
    bool done_ = false;
};

// Sets an environment variable for the scope (empty value unsets it).
class ScopedEnv {
  public:
    ScopedEnv(const std::string &name, const std::string &value, bool unset = false);
    ~ScopedEnv();

  private:
    std::string name_;
    std::string old_;
    bool had_;
};

}  // namespace vexotest
