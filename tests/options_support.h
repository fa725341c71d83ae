// Shared helpers of the option, configuration, format and passthrough tests:
// a fresh-process state for the settings those modules touch, a scratch
// directory that is both the current directory and HOME, and argument vectors.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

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
#include "passthrough.h"
#include "register.h"
#include "rstats.h"
#include "scorer.h"
#include "test_support.h"
#include "token.h"
#include "vexoconfig.h"
#include "wordlists.h"

namespace vexotest {

// A mutable argument vector; argv[0] is the program name.
struct Args {
    std::vector<std::string> strings;
    std::vector<char *> pointers;
    Args(std::initializer_list<std::string> args) : strings{"vexosift"} {
        strings.insert(strings.end(), args);
        for (auto &s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(strings.size()); }
    char **argv() { return pointers.data(); }
    // The arguments as the vector holds them now (the scanner permutes it).
    std::vector<std::string> now() const {
        std::vector<std::string> v;
        for (size_t i = 0; i + 1 < pointers.size(); ++i) v.push_back(pointers[i]);
        return v;
    }
};

// Each test runs in a scratch directory that is also HOME, with none of the
// variables the program reads from the environment set.
class SettingsTest : public ::testing::Test {
  protected:
    ScopedTempDir dir;
    ScopedEnv home{"HOME", dir.path()};
    ScopedEnv sift_dir{"VEXOSIFT_DIR", "", true};
    ScopedEnv vexo_dir{"VEXODIR", "", true};
    ScopedEnv vexotest{"VEXOTEST", "", true};
    ScopedEnv posixly{"POSIXLY_CORRECT", "", true};
    std::string old_cwd;

    void SetUp() override {
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // The wordlist directory of HOME exists, so no run reports creating it.
        ASSERT_EQ(mkdir(dir.file("vexosift").c_str(), 0700), 0);
        reset_settings();
    }
    void TearDown() override {
        reset_settings();
        if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_cwd;
    }

    std::string file(const std::string &name, const std::string &contents) {
        std::string path = dir.file(name);
        write_file(path, contents);
        return path;
    }
};

// What a call printed and how it ended: status -1 when it returned.
struct Outcome {
    int status = -1;
    std::string out, err;
};

template <typename F>
Outcome capture(F &&f) {
    Outcome o;
    CaptureFd out(1), err(2);
    try {
        f();
    } catch (const exit_exception &e) {
        o.status = e.status;
    }
    o.out = out.finish();
    o.err = err.finish();
    return o;
}

}  // namespace vexotest
