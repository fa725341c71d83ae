// Registration: the arithmetic of adding and taking away token counts and
// message counts, the lists it touches, the update directory, and two processes
// registering into one wordlist at once.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "paths.h"
#include "storage_fixture.h"

using namespace storagetest;

namespace {

// Registers small token tables into wordlists kept in temporary directories and compares the
// counts that come out with fixed numbers. The usual path is set_wordlist_dir, open_wordlists, a
// table filled through table_owner, apply_registration, close_wordlists, and then a direct read of
// the database file with stored or raw_get. The open lists, the default list, run_mode, verbose
// and update_dir are globals, so a test that needs a second fresh start calls reset_storage_state
// in between. The last test forks two processes that repeat the whole open, register and close
// cycle on one file.
struct table_owner {
    token_table_t *t = token_table_create();
    ~table_owner() { token_table_release(t); }
    table_owner() = default;
    // Copying is deleted because the destructor releases the table, so two copies would release
    // the same one twice.
    table_owner(const table_owner &) = delete;
    table_owner &operator=(const table_owner &) = delete;
    // The number is assigned, not added to what the entry held, so occurrences is exactly the
    // amount apply_registration sees for this token.
    void add(const char *text, int occurrences) {
        token tok(text);
        token_table_insert(t, tok.t, sizeof(token_entry_t), nullptr)->occurrences = occurrences;
    }
};

// The spam and good counts stored under key, or none.
std::optional<std::pair<uint32_t, uint32_t>> stored(const std::string &path, const std::string &key) {
    std::optional<std::string> v = raw_get(path, key);
    if (!v) return std::nullopt;
    // A value under 8 bytes is reported but does not stop the test. The resize that follows pads
    // it with zero bytes, so the reads at offsets 0 to 7 stay inside the string.
    EXPECT_GE(v->size(), 8u);
    v->resize(12);
    // Decodes four little-endian bytes whatever the host's byte order. Reading through unsigned
    // char avoids sign extension, and widening to uint32_t before the shift keeps a top byte of
    // 0x80 out of a signed int: 01 00 00 80 gives 0x80000001.
    auto le = [&](size_t at) {
        const auto *b = reinterpret_cast<const unsigned char *>(v->data() + at);
        return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    };
    return std::make_pair(le(0), le(4));
}

using pair = std::pair<uint32_t, uint32_t>;

// The result includes the "." and ".." entries and the descriptor opendir itself holds. That
// surplus is the same on each call, so only the comparison of two results means anything.
int open_fd_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

}  // namespace

using Registration = StorageTest;

// The hex strings hold the spam count first, then the good count, both little-endian. Taking away
// stops at zero: good 1 minus 3 gives 0, not a wrapped number. The last case starts at 0x80000001
// and must end at 0x80000000, which would fail if the count were handled as a signed number and
// taken for negative.
TEST_F(Registration, AddsAndSubtractsOccurrencesNeverBelowZero) {
    struct Case {
        const char *name;
        // Without a value no record is planted, so the token is new to the list.
        std::optional<std::string> before;
        uint8_t actions;
        int occurrences;
        pair want;
    } cases[] = {
        {"-s on a new token", std::nullopt, RM_REG_SPAM, 1, {1, 0}},
        {"-n adds the occurrence count", hex("02000000 03000000"), RM_REG_GOOD, 4, {2, 7}},
        {"-S of 2 leaves 1", hex("02000000 00000000"), RM_UNREG_SPAM, 1, {1, 0}},
        {"-S of 1 leaves 0", hex("01000000 00000000"), RM_UNREG_SPAM, 1, {0, 0}},
        {"-S of 0 stays 0", hex("00000000 00000000"), RM_UNREG_SPAM, 1, {0, 0}},
        {"-N larger than the count", hex("05000000 01000000"), RM_UNREG_GOOD, 3, {5, 0}},
        {"-s -N moves good to spam", hex("00000000 02000000"), RM_REG_SPAM | RM_UNREG_GOOD, 1, {1, 1}},
        {"-n -S moves spam to good", hex("03000000 00000000"), RM_REG_GOOD | RM_UNREG_SPAM, 1, {2, 1}},
        {"-s -n: the later action wins", std::nullopt, RM_REG_SPAM | RM_REG_GOOD, 1, {0, 1}},
        {"counts above 2^31 stay counts", hex("01000080 00000000"), RM_UNREG_SPAM, 1, {0x80000000u, 0}},
    };
    for (const auto &c : cases) {
        // The loop runs inside one test, so the lists and settings of the previous case have to be
        // cleared here; the fixture does not step in between iterations.
        reset_storage_state();
        timestamp = false;
        vexotest::ScopedTempDir d;
        // The record must be in the file before open_wordlists, since the registration is meant to
        // add to it.
        if (c.before) raw_put(d.file("wordlist.db"), "tok", *c.before);
        ASSERT_EQ(set_wordlist_dir(d.path().c_str(), 6), 0);
        open_wordlists(true);
        table_owner table;
        table.add("tok", c.occurrences);
        apply_registration(c.actions, table.t, 1);
        // Closing comes before the read, so the comparison is with what reached the file and not
        // with counts still held by the open list.
        close_wordlists(false);
        EXPECT_EQ(stored(d.file("wordlist.db"), "tok"), c.want) << c.name;
    }
}

// With three messages moved from good to spam, each list gains 3 spam and loses up to 3 good: 5/5
// becomes 8/2, 1/3 becomes 4/0 and the new default list goes from 0/0 to 3/0.
TEST_F(Registration, MessageCountsOfEveryListChangeButTokensGoToTheDefaultOnly) {
    vexotest::ScopedTempDir second, third;
    raw_put(second.file("wordlist.db"), ".MSG_COUNT", hex("05000000 05000000"));
    raw_put(third.file("wordlist.db"), ".MSG_COUNT", hex("01000000 03000000"));
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    configure_wordlist(("s,second," + second.path() + ",1,1,2").c_str());
    configure_wordlist(("s,third," + third.path() + ",1,1,1").c_str());
    open_wordlists(true);

    table_owner table;
    table.add("alpha", 1);
    table.add("beta", 1);
    // The message count of 3 does not multiply the tokens: alpha occurs once in the table and ends
    // at 1/0 in the default list.
    apply_registration(RM_REG_SPAM | RM_UNREG_GOOD, table.t, 3);

    struct Want {
        const char *name;
        pair msgcount;
    } wants[] = {{"second", {8, 2}}, {"third", {4, 0}}, {"word", {3, 0}}};
    int i = 0;
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next, ++i) {
        // The expected rows are in chain order. The assertion on the name ends the test at the
        // first list out of place, so counts are not compared with another list's row.
        ASSERT_STREQ(l->name, wants[i].name);
        // Checks the counts in memory while the lists are open; the same numbers are read from the
        // files after the close.
        EXPECT_EQ(pair(l->msgcount[IX_SPAM], l->msgcount[IX_GOOD]), wants[i].msgcount) << l->name;
    }
    close_wordlists(false);
    EXPECT_EQ(stored(second.file("wordlist.db"), ".MSG_COUNT"), pair(8, 2));
    EXPECT_EQ(stored(third.file("wordlist.db"), ".MSG_COUNT"), pair(4, 0));
    EXPECT_EQ(stored(dir.file("wordlist.db"), ".MSG_COUNT"), pair(3, 0));
    EXPECT_EQ(stored(dir.file("wordlist.db"), "alpha"), pair(1, 0));
    EXPECT_EQ(stored(second.file("wordlist.db"), "alpha"), std::nullopt);
    EXPECT_EQ(stored(third.file("wordlist.db"), "beta"), std::nullopt);
}

TEST_F(Registration, VerboseLineCountsWordsAndMessages) {
    struct Case {
        int words;
        uint32_t messages;
        const char *want;
    } cases[] = {
        {1, 1, "# 1 word, 1 message\n"},
        {2, 3, "# 2 words, 3 messages\n"},
        {0, 5, "# 0 words, 0 messages\n"},  // an empty message registers nothing
    };
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    open_wordlists(true);
    // The lists stay open over all the cases, so the message counts add up and can be checked once
    // after the loop.
    for (const auto &c : cases) {
        table_owner table;
        // The two words differ because the line counts table entries, and a repeated word would
        // not be a second one.
        for (int w = 0; w < c.words; ++w) table.add(w == 0 ? "one" : "two", 1);
        verbose = 1;
        vexotest::CaptureFd err(2);
        apply_registration(RM_REG_GOOD, table.t, c.messages);
        EXPECT_EQ(err.finish(), c.want);
        verbose = 0;
    }
    // 1 + 3 + 0 messages.
    EXPECT_EQ(default_wordlist->msgcount[IX_GOOD], 4u);
}

TEST_F(Registration, ListTraceAndRunModeDuringTheCall) {
    wordlist_mode = 'S';
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    // The run mode differs from the action passed below on purpose: the action must choose the
    // file to write, and the old mode must be back after the call.
    run_mode = RM_UPDATE;  // -u registers by the verdict
    open_wordlists(true);
    table_owner table;
    table.add("tok", 1);
    set_debug_letter('r');
    verbose = 2;
    vexotest::CaptureFd err(2);
    apply_registration(RM_REG_SPAM, table.t, 1);
    // The trace line already shows 1 spam message, so it is written after the list's message count
    // was raised.
    EXPECT_EQ(err.finish(), "# 1 word, 1 message\nvexosift: list word - 1l spam, 0l good\n");
    verbose = 0;
    EXPECT_EQ(run_mode, RM_UPDATE);
    close_wordlists(false);
    // The action selected the spam file of the pair.
    EXPECT_EQ(raw_get(dir.file("spamlist.db"), "tok").has_value(), true);
    EXPECT_EQ(raw_get(dir.file("goodlist.db"), "tok"), std::nullopt);
}

TEST_F(Registration, UpdateDirectoryBecomesTheOpenDefaultListForTheRun) {
    vexotest::ScopedTempDir home, update;
    ASSERT_EQ(set_wordlist_dir(home.path().c_str(), 1), 0);
    // Taken before any list is open. Equality after the close shows that the replaced home list
    // gave back its descriptors too.
    int before = open_fd_count();
    open_wordlists(true);
    update_dir = update.path().c_str();

    table_owner table;
    table.add("tok", 1);
    apply_registration(RM_REG_SPAM, table.t, 1);
    ASSERT_NE(default_wordlist, nullptr);
    EXPECT_EQ(std::string(default_wordlist->directory), update.path());
    EXPECT_NE(default_wordlist->dsh, nullptr);
    EXPECT_EQ(word_lists, default_wordlist);  // the home list was replaced and closed
    EXPECT_EQ(word_lists->next, nullptr);
    EXPECT_EQ(wordlist_dir_level, LEVEL_UPDATE_DIR);

    // The next registration of the run writes into the same open list.
    apply_registration(RM_REG_SPAM, table.t, 1);
    EXPECT_EQ(word_lists->next, nullptr);
    close_wordlists(false);
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_EQ(stored(update.file("wordlist.db"), "tok"), pair(2, 0));
    EXPECT_EQ(stored(update.file("wordlist.db"), ".MSG_COUNT"), pair(2, 0));
    EXPECT_EQ(stored(home.file("wordlist.db"), "tok"), std::nullopt);
}

TEST_F(Registration, UpdateDirectoryBelowTheCurrentLevelChangesNothing) {
    vexotest::ScopedTempDir update;
    // Level 6 keeps its place against the update directory, while level 1 in the test above gives
    // way to it.
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);  // -d
    open_wordlists(true);
    update_dir = update.path().c_str();
    table_owner table;
    table.add("tok", 1);
    apply_registration(RM_REG_GOOD, table.t, 1);
    close_wordlists(false);
    EXPECT_EQ(stored(dir.file("wordlist.db"), "tok"), pair(0, 1));
    EXPECT_EQ(raw_get(update.file("wordlist.db"), "tok"), std::nullopt);
}

TEST_F(Registration, NowhereToRegisterEndsTheRun) {
    vexotest::write_file(dir.file("plain"), "");
    // A path below a regular file cannot be made into a directory, whatever the user's
    // permissions.
    std::string bad = dir.file("plain") + "/sub";
    update_dir = bad.c_str();
    table_owner table;
    table.add("tok", 1);
    vexotest::CaptureFd err(2);
    EXPECT_EQ(exit_status_of([&] { apply_registration(RM_REG_SPAM, table.t, 1); }), 3);
    EXPECT_NE(err.finish().find("cannot find vexosift directory"), std::string::npos);

    // No directory at all: no default list to write tokens into.
    reset_storage_state();
    vexotest::CaptureFd err2(2);
    EXPECT_EQ(exit_status_of([&] { apply_registration(RM_REG_SPAM, table.t, 1); }), 3);
    EXPECT_NE(err2.finish().find("cannot find vexosift directory"), std::string::npos);
    EXPECT_EQ(run_mode, 0);  // restored on the way out
}

TEST_F(Registration, TwoProcessesRegisteringAtOnceLandAllTheirCounts) {
    constexpr int ROUNDS = 40;
    // The pipe is a starting gate: both children block in read until the parent has forked them
    // and writes one byte for each.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = fork();
        ASSERT_GE(children[k], 0);
        if (children[k] != 0) continue;
        int status = 1;
        try {
            // With its own write end closed, a child can see end of file if the parent goes away,
            // and then leaves with status 2 instead of waiting forever.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 1) _exit(2);
            if (set_wordlist_dir(dir.path().c_str(), 6) != 0) _exit(2);
            run_mode = k == 0 ? RM_REG_SPAM : RM_REG_GOOD;
            // Opening and closing in each round makes the processes compete for the file 40 times
            // each. An update lost between them would leave a count below 40.
            for (int round = 0; round < ROUNDS; ++round) {
                open_wordlists(true);
                table_owner table;
                table.add("shared", 1);
                table.add(k == 0 ? "only-spam" : "only-good", 1);
                apply_registration(run_mode, table.t, 1);
                close_wordlists(false);
            }
            status = 0;
        } catch (...) {
        }
        // _exit keeps the child from returning into the test runner and running the inherited
        // fixture teardown. Status 0 is reached only after all rounds; an exception leaves it at
        // 1.
        _exit(status);
    }
    close(go[0]);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    for (pid_t child : children) {
        int st = 0;
        // Both children must have ended before the file is read, or the counts could still be
        // growing.
        ASSERT_EQ(waitpid(child, &st, 0), child);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    std::string path = dir.file("wordlist.db");
    EXPECT_EQ(stored(path, "shared"), pair(ROUNDS, ROUNDS));
    EXPECT_EQ(stored(path, "only-spam"), pair(ROUNDS, 0));
    EXPECT_EQ(stored(path, "only-good"), pair(0, ROUNDS));
    EXPECT_EQ(stored(path, ".MSG_COUNT"), pair(ROUNDS, ROUNDS));
}
