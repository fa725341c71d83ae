// Shared helpers of the storage tests: a fixture that resets the process-wide
// storage settings around each test, raw Depot access for files "written by
// another program", hand-written hex values, tokens and exit statuses.
#pragma once

#include <depot.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "datastore.h"
#include "debug.h"
#include "exit_status.h"
#include "register.h"
#include "test_support.h"
#include "vexoconfig.h"
#include "wordhash.h"
#include "wordlists.h"

namespace storagetest {

// Every storage setting back to a fresh process.
inline void reset_storage_state() {
    close_wordlists(true);
    free_wordlists();
    ds_free_msgcount_token();
    wordlist_mode = 'U';
    wordlist_dir_level = 0;
    wordlist_opener = ds_open;
    run_mode = 0;
    query = false;
    verbose = 0;
    debug_mask = 0;
    dbgout = stderr;
    timestamp = true;
    timestamp_date = 0;
    update_dir = nullptr;
}

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_storage_state(); }
    void TearDown() override { reset_storage_state(); }
    vexotest::ScopedTempDir dir;
};

// The status the code ends the process with, or -1 when it returns.
inline int exit_status_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const exit_exception &e) {
        return e.status;
    }
    return -1;
}

// "01000000 02000000" -> the bytes; blanks are ignored.
inline std::string hex(const std::string &text) {
    std::string bytes;
    std::string digits;
    for (char c : text)
        if (isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// A token text owned by the test.
struct token {
    wordtext_t *t;
    explicit token(const char *s) : t(wordtext_create(s, 0)) {}
    ~token() { wordtext_release(t); }
    token(const token &) = delete;
    token &operator=(const token &) = delete;
};

// Direct Depot access, as another program would have it.
inline void raw_put(const std::string &path, const std::string &key, const std::string &value, int bnum = 1913) {
    DEPOT *db = dpopen(path.c_str(), DP_OWRITER | DP_OCREAT, bnum);
    ASSERT_NE(db, nullptr) << path;
    ASSERT_TRUE(
        dpput(db, key.data(), static_cast<int>(key.size()), value.data(), static_cast<int>(value.size()), DP_DOVER));
    ASSERT_TRUE(dpclose(db));
}

inline std::optional<std::string> raw_get(const std::string &path, const std::string &key) {
    DEPOT *db = dpopen(path.c_str(), DP_OREADER, 0);
    if (db == nullptr) return std::nullopt;
    int size = 0;
    char *v = dpget(db, key.data(), static_cast<int>(key.size()), 0, -1, &size);
    std::optional<std::string> out;
    if (v != nullptr) out = std::string(v, static_cast<size_t>(size));
    free(v);
    dpclose(db);
    return out;
}

inline wordcounts_t counts(uint32_t spam, uint32_t good, uint32_t date = 0) {
    wordcounts_t c;
    c.count[IX_SPAM] = spam;
    c.count[IX_GOOD] = good;
    c.date = date;
    return c;
}

inline void set_debug_letter(char letter) { debug_mask |= 1u << (letter - 'a'); }

// Today's local date, computed apart from the code under test.
inline uint32_t local_date_of(time_t t) {
    struct tm local;
    localtime_r(&t, &local);
    return static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
}

}  // namespace storagetest
