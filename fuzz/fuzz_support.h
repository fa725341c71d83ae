// Shared pieces of the fuzz harnesses: a fresh process state for the settings
// an input can change, a private scratch directory, a reader of the input's
// bytes, and the check that stops a run when an invariant breaks.
//
// Every harness is built twice: with libFuzzer (VEXO_FUZZ) and with the replay
// driver of replay_main.cpp, which feeds it the files of its corpus and crasher
// directories. Nothing here depends on either.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "fresh_settings.h"
#include "charset.h"
#include "configfile.h"
#include "datastore.h"
#include "debug.h"
#include "degen.h"
#include "exit_status.h"
#include "fisher.h"
#include "format.h"
#include "lexer.h"
#include "mime.h"
#include "passthrough.h"
#include "register.h"
#include "rstats.h"
#include "scorer.h"
#include "token.h"
#include "vexoconfig.h"
#include "vexoreader.h"
#include "wordlists.h"

namespace fuzzsupport {

using vexotest::reset_settings;

// An invariant of the code under test does not hold: report it and abort, so
// that libFuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            abort();                                                                         \
        }                                                                                    \
    } while (0)

// Takes bytes off the front of an input.
class input_bytes {
  public:
    input_bytes(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    const uint8_t *data() const { return p_; }
    // 0 once the input is used up.
    uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // Bytes up to the next NUL (which is consumed), or the rest.
    std::string until_nul() {
        const void *nul = memchr(p_, 0, n_);
        size_t len = nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - p_) : n_;
        std::string s(reinterpret_cast<const char *>(p_), len);
        skip(nul != nullptr ? len + 1 : len);
        return s;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), n_);
        skip(n_);
        return s;
    }
    void skip(size_t k) {
        if (k > n_) k = n_;
        p_ += k;
        n_ -= k;
    }

  private:
    const uint8_t *p_;
    size_t n_;
};

// Runs f; the status of exit_exception when the classifier ended the run,
// -1 when f returned. Ending a run is the classifier's answer to bad input,
// never a fault.
template <typename F>
int guarded(F &&f) {
    try {
        f();
    } catch (const exit_exception &e) {
        return e.status;
    }
    return -1;
}

// A stream that swallows everything (the debug stream and output of a run).
inline FILE *null_stream() {
    static FILE *fp = fopen("/dev/null", "w");
    return fp;
}

// A directory of this process's own under $TMPDIR (tmpfs when there is one),
// removed with its contents when the process ends normally.
class scratch_dir {
  public:
    static scratch_dir &instance() {
        static scratch_dir dir;
        return dir;
    }
    const std::string &path() const { return path_; }
    std::string file(const char *name) const { return path_ + "/" + name; }

    // Removes every entry that is not among those named by keep (made by a
    // run, e.g. a wordlist directory an input asked for).
    void prune(const std::set<std::string> &keep) const {
        DIR *d = opendir(path_.c_str());
        if (d == nullptr) return;
        std::set<std::string> extra;
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != ".." && keep.count(name) == 0) extra.insert(name);
        }
        closedir(d);
        for (const std::string &name : extra) remove_tree(path_ + "/" + name);
    }

    static void remove_tree(const std::string &path) {
        nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }

  private:
    scratch_dir() {
        const char *tmp = getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        struct stat st;
        if (tmp == nullptr && stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string templ = base + "/vexofuzz-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = templ;
        owner_ = getpid();
    }
    ~scratch_dir() {
        if (getpid() == owner_) remove_tree(path_);
    }
    static int remove_entry(const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }

    std::string path_;
    pid_t owner_ = 0;
};

// Writes bytes to a file of the scratch directory; the path.
inline std::string write_scratch_file(const char *name, const void *data, size_t size) {
    std::string path = scratch_dir::instance().file(name);
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) {
        perror(path.c_str());
        abort();
    }
    if (size > 0 && fwrite(data, 1, size, fp) != size) abort();
    fclose(fp);
    return path;
}

// Makes the scratch directory the working directory for a scope.
class in_scratch_dir {
  public:
    in_scratch_dir() {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
        if (chdir(scratch_dir::instance().path().c_str()) != 0) abort();
    }
    ~in_scratch_dir() {
        if (chdir(old_.c_str()) != 0) abort();
    }
    in_scratch_dir(const in_scratch_dir &) = delete;
    in_scratch_dir &operator=(const in_scratch_dir &) = delete;

  private:
    std::string old_;
};

// What a run of the tokenizer may leave behind when it ends early.
inline void release_run_state() {
    guarded([] {
        passthrough_end();
        stats_clear();
        reader_done();
        mime_pop_all();
        token_release();
    });
}

}  // namespace fuzzsupport
