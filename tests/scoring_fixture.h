// Helpers for the scorer tests: a clean set of scoring settings, message token
// tables built by hand, a capture of the debug stream, and wordlists planted
// with exact counts through the real storage.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "datastore.h"
#include "debug.h"
#include "degen.h"
#include "fisher.h"
#include "graham.h"
#include "robinson.h"
#include "rstats.h"
#include "scorer.h"
#include "test_support.h"
#include "vexoconfig.h"
#include "wordhash.h"
#include "wordlists.h"

namespace scoringtest {

// Every setting the scorers read, back to the state of a fresh process.
inline void reset_scoring_state() {
    min_dev = robs = robx = spam_cutoff = ham_cutoff = 0.0;
    thresh_stats = thresh_rtable = 0.0;
    thresh_index = 0;
    binary_mode = ternary_mode = false;
    spam_msg_total = good_msg_total = 0;
    Rtable = force = passthrough = combined_header_counts = false;
    degen_enabled = false;
    degen_first_match = true;
    verbose = 0;
    debug_mask = 0;
    dbgout = stderr;
    run_mode = RM_CLASSIFY;
    stats_in_header = true;
    stats_prefix = "  ";
    stats_clear();
    graham_reset(&graham_extremes);
    scorer = &fisher_scorer;
}

// One token of a hand-built message; counts other than 0 are carried by the
// entry, as after a counted-token line, and are never looked up.
struct token_spec {
    std::string text;
    uint32_t bad = 0;
    uint32_t good = 0;
};

class message_table {
  public:
    message_table() : table_(token_table_create()) {}
    explicit message_table(const std::vector<token_spec> &tokens) : message_table() {
        for (const auto &t : tokens) add(t);
    }
    token_entry_t *add(const token_spec &t) {
        wordtext_t *w = wordtext_create(t.text.data(), static_cast<uint32_t>(t.text.size()));
        token_entry_t *e = token_table_insert(table_.get(), w, sizeof(token_entry_t), nullptr);
        wordtext_release(w);
        e->occurrences = 1;
        e->bad = t.bad;
        e->good = t.good;
        return e;
    }
    token_entry_t *find(const std::string &text) {
        wordtext_t w = {static_cast<uint32_t>(text.size()),
                        reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()))};
        return token_table_find(table_.get(), &w, 0);
    }
    token_table_t *get() { return table_.get(); }

  private:
    std::unique_ptr<token_table_t, token_table_deleter> table_;
};

// prefix followed by the number (kept out of line of operator+, which g++ 12
// misreads under -Wrestrict).
inline std::string numbered(const char *prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
}

// An owned token text made from a string.
struct text_t {
    wordtext_t *t;
    explicit text_t(const std::string &s) : t(wordtext_create(s.data(), static_cast<uint32_t>(s.size()))) {}
    ~text_t() { wordtext_release(t); }
    text_t(const text_t &) = delete;
    text_t &operator=(const text_t &) = delete;
};

// Sends the debug stream to a temporary file for the scope.
class debug_capture {
  public:
    debug_capture() : saved_(dbgout), file_(tmpfile()) { dbgout = file_; }
    ~debug_capture() { finish(); }
    std::string finish() {
        if (file_ == nullptr) return text_;
        fflush(file_);
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
        fclose(file_);
        file_ = nullptr;
        dbgout = saved_;
        return text_;
    }

  private:
    FILE *saved_;
    FILE *file_;
    std::string text_;
};

// Wordlists in fresh temporary directories, planted with exact counts through
// the storage API. The default list is made by set_wordlist_dir; add() puts
// further lists into the chain before open(). Everything is closed and freed at
// the end of the scope.
class planted_wordlists {
  public:
    planted_wordlists() {
        free_wordlists();
        wordlist_dir_level = 0;
        wordlist_mode = 'C';
        made_ = set_wordlist_dir(dirs_.emplace_back(std::make_unique<vexotest::ScopedTempDir>())->path().c_str(),
                                 6) == 0 &&
                default_wordlist != nullptr;
    }
    ~planted_wordlists() {
        try {
            close_wordlists(true);
            free_wordlists();
        } catch (...) {
        }
        wordlist_dir_level = 0;
        run_mode = RM_CLASSIFY;
    }
    planted_wordlists(const planted_wordlists &) = delete;
    planted_wordlists &operator=(const planted_wordlists &) = delete;

    wordlist_t *add(const char *name, int32_t override, bool ignore, bool spam0 = true) {
        const auto &dir = dirs_.emplace_back(std::make_unique<vexotest::ScopedTempDir>());
        return add_wordlist(name, dir->path().c_str(), 1.0, spam0, 1.0, false, override, ignore);
    }

    // Opens every list for update; false while the storage cannot do so.
    bool open() {
        if (!made_) return false;
        run_mode = RM_REG_SPAM | RM_REG_GOOD;
        open_wordlists(true);
        for (wordlist_t *l = word_lists; l != nullptr; l = l->next)
            if (l->dsh == nullptr) return false;
        return true;
    }
    void plant(wordlist_t *list, const std::string &token, uint32_t spam, uint32_t good) {
        text_t t(token);
        wordcounts_t c = {{spam, good}, 0};
        ds_write(list->dsh, t.t, &c);
    }
    void plant(const std::string &token, uint32_t spam, uint32_t good) { plant(default_wordlist, token, spam, good); }
    void messages(wordlist_t *list, uint32_t spam, uint32_t good) {
        wordcounts_t c = {{spam, good}, 0};
        ds_write_msgcount(list->dsh, &c);
    }
    void messages(uint32_t spam, uint32_t good) { messages(default_wordlist, spam, good); }
    // Closes and opens the lists again, as the next run would: for reading in a
    // plain classification (run mode classify), for update otherwise.
    void reopen(uint8_t mode) {
        close_wordlists(false);
        run_mode = mode;
        open_wordlists(mode != RM_CLASSIFY);
    }
    wordcounts_t stored(wordlist_t *list, const std::string &token) {
        text_t t(token);
        wordcounts_t c = {};
        ds_read(list->dsh, t.t, &c);
        return c;
    }

  private:
    std::vector<std::unique_ptr<vexotest::ScopedTempDir>> dirs_;
    bool made_ = false;
};

// Where a scored message's counts come from: carried by the entries of its
// table (no lookup), or planted in a wordlist and looked up through storage.
enum class count_source { entries, storage };

inline std::string source_name(const ::testing::TestParamInfo<count_source> &info) {
    return info.param == count_source::entries ? "CountsInEntries" : "CountsInWordlist";
}

// Scores hand-built messages with the counts taken from the chosen source. The
// settings the test gives before score() are the run's; prepare fills the rest.
class count_setup {
  public:
    explicit count_setup(count_source source) : source_(source) {
        if (source_ == count_source::storage) lists_ = std::make_unique<planted_wordlists>();
    }
    bool ready() { return source_ == count_source::entries || lists_->open(); }

    double score(const scorer_t *method, const std::vector<token_spec> &tokens, uint32_t spam_msgs,
                 uint32_t good_msgs) {
        scorer = method;
        table_ = std::make_unique<message_table>();
        if (source_ == count_source::entries) {
            scorer->prepare();
            spam_msg_total = spam_msgs;
            good_msg_total = good_msgs;
            for (const auto &t : tokens) table_->add(t);
        } else {
            for (const auto &t : tokens)
                if (t.bad != 0 || t.good != 0) lists_->plant(t.text, t.bad, t.good);
            lists_->messages(spam_msgs, good_msgs);
            lists_->reopen(RM_CLASSIFY);
            scorer->prepare();
            for (const auto &t : tokens) table_->add({t.text, 0, 0});
        }
        return scorer->score_message(table_->get(), nullptr);
    }
    message_table &table() { return *table_; }

  private:
    count_source source_;
    std::unique_ptr<planted_wordlists> lists_;
    std::unique_ptr<message_table> table_;
};

#define SKIP_WITHOUT_STORAGE(lists)                                                                   \
    do {                                                                                              \
        if (!(lists).open()) GTEST_SKIP() << "the wordlist storage cannot open a wordlist here yet"; \
    } while (0)

}  // namespace scoringtest
