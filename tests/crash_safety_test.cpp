// Registrations are all or nothing: processes killed at random moments (and
// during optimisations of the file) leave a wordlist that opens, and whose counts
// are those of some number of whole registrations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "datastore.h"
#include "register.h"
#include "test_support.h"
#include "vexoconfig.h"
#include "wordhash.h"
#include "wordlists.h"

namespace {

// The counts of these tokens rise by 1 with each registration, so the count of one of them tells
// how many registrations the file holds.
constexpr int BASE_TOKENS = 50;     // registered by every registration
constexpr int FRESH_TOKENS = 150;   // new tokens of each registration: the file grows and gets optimised
constexpr int REGISTRATIONS = 400;  // more than any child gets through

// The underscore keeps the two numbers apart: ('a', 1, 12) gives "a1_12" and ('a', 11, 2) gives
// "a11_2", which would be the same key without it.
std::string fresh_token(char who, int k, int j) { return std::string(1, who) + std::to_string(k) + "_" + std::to_string(j); }
// ('a', 4) gives "abase4". A fresh token has a digit after its letter, so the two kinds cannot
// collide, and the letter keeps two writers apart.
std::string base_token(char who, int j) { return std::string(1, who) + "base" + std::to_string(j); }

// Builds registration k of a writer: the 50 shared base tokens and 150 tokens that no other k
// uses, with one occurrence each. The caller owns the table and releases it.
token_table_t *registration_table(char who, int k) {
    token_table_t *table = token_table_create();
    auto add = [&](const std::string &s) {
        wordtext_t *t = wordtext_create(s.c_str(), 0);
        token_table_insert(table, t, sizeof(token_entry_t), nullptr)->occurrences = 1;
        wordtext_release(t);
    };
    for (int j = 0; j < BASE_TOKENS; ++j) add(base_token(who, j));
    for (int j = 0; j < FRESH_TOKENS; ++j) add(fresh_token(who, k, j));
    token_table_sort(table);
    return table;
}

// A child that registers `who`'s registrations from..to, one whole
// open-register-close cycle each, as separate command runs would.
pid_t start_registrar(const std::string &dir, char who, int from, int to = REGISTRATIONS) {
    // The parent gets the pid back at once and must reap the child. The child never returns from
    // this function: it leaves through one of the _exit calls, so it cannot go on to run the rest
    // of the test.
    pid_t pid = fork();
    if (pid != 0) return pid;
    try {
        run_mode = 0;
        set_wordlist_dir(dir.c_str(), 6);
        // Both ends are included. The numbers go into the fresh token names, so a new child must
        // start right after the last registration the file holds.
        for (int k = from; k <= to; ++k) {
            token_table_t *table = registration_table(who, k);
            open_wordlists(true);
            apply_registration(RM_REG_SPAM, table, 1);
            close_wordlists(false);
            token_table_release(table);
        }
    } catch (...) {
        // An exception must not climb into the child's copy of the test runner. Status 3 lets a
        // parent that checks the status tell it from a normal end.
        _exit(3);
    }
    // _exit runs no destructors or exit handlers, so the child does not tear down the temporary
    // directory object it copied from the parent.
    _exit(0);
}

// The wordtext_t borrows the bytes of the string for the length of the call. The result of ds_read
// can be ignored, because an absent token reads as zeros.
uint32_t spam_count(ds_handle *dsh, const std::string &token) {
    wordtext_t t{static_cast<uint32_t>(token.size()), reinterpret_cast<unsigned char *>(const_cast<char *>(token.data()))};
    wordcounts_t c;
    ds_read(dsh, &t, &c);
    return c.count[IX_SPAM];
}

// Checks that the file holds exactly the whole registrations of each writer, and
// returns how many of them it holds per writer.
void expect_whole_registrations(const std::string &dir, const std::string &whos, int *done) {
    const char *names[] = {"wordlist.db"};
    ds_handle *dsh = ds_open(dir.c_str(), 1, names, false);
    // A failed ASSERT returns from this helper alone and leaves `done` as it was, so the looping
    // callers test HasFailure() afterwards.
    ASSERT_NE(dsh, nullptr) << "the wordlist must open after a kill";
    wordcounts_t msgs;
    ds_read_msgcount(dsh, &msgs);
    uint32_t total = 0;
    for (size_t w = 0; w < whos.size(); ++w) {
        char who = whos[w];
        // Registrations are numbered from 1 and each adds 1 to this token, so its count is also
        // the number of the last one stored.
        uint32_t k = spam_count(dsh, base_token(who, 0));
        // Samples base tokens 1, 8, 15 and so on up to 43. A registration stored in part would
        // leave some of them one apart from token 0.
        for (int j = 1; j < BASE_TOKENS; j += 7) EXPECT_EQ(spam_count(dsh, base_token(who, j)), k) << who;
        // the last whole registration is in, the next one is not
        if (k > 0) {
            // With k = 3 for writer 'a', "a3_149" must have count 1 and "a4_0" must be absent.
            // Skipped for k = 0, when no registration has landed.
            EXPECT_EQ(spam_count(dsh, fresh_token(who, static_cast<int>(k), FRESH_TOKENS - 1)), 1u) << who;
        }
        EXPECT_EQ(spam_count(dsh, fresh_token(who, static_cast<int>(k) + 1, 0)), 0u) << who;
        done[w] = static_cast<int>(k);
        total += k;
    }
    // Each registration passes a message count of 1, so the messages of all writers add up to the
    // sum of their k.
    EXPECT_EQ(msgs.count[IX_SPAM], total) << "message counts agree with the token counts";
    ds_close(dsh, false);
}

// Waiting after the signal makes sure the process is gone, with its descriptors and locks, before
// the caller opens the wordlist. A child that has already ended stays a zombie until this wait, so
// its pid cannot have been reused.
void kill_and_wait(pid_t pid) {
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
}

bool exists(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

}  // namespace

// The seed is fixed, so the delays repeat from run to run, but where a kill lands still depends on
// scheduling.
TEST(CrashSafety, KilledRegistrationsLeaveWholeRegistrations) {
    vexotest::ScopedTempDir tmp;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 40000);
    int done[1] = {0};
    int kills = 0, during_optimisation = 0;
    const std::string dptmp = tmp.file("wordlist.db.new.dptmp");

    while (kills < 60) {
        // Going on from what the file holds means that a registration lost to the last kill is
        // tried again under the same number.
        pid_t pid = start_registrar(tmp.path(), 'a', done[0] + 1);
        // Kills 2, 5, 8 and so on up to 59, which makes 20 of the 60, wait for the optimisation
        // file instead of a random time.
        if (kills % 3 == 2) {
            // Aim at an optimisation: kill as soon as its temporary file shows.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!exists(dptmp) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            // The loop also ends after five seconds without the file, so look again before
            // counting this kill.
            if (exists(dptmp)) ++during_optimisation;
        } else {
            // Up to 40 ms. A delay near 0 can kill the child before it has opened anything.
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        }
        kill_and_wait(pid);
        ++kills;
        int before = done[0];
        expect_whole_registrations(tmp.path(), "a", done);
        if (HasFailure()) return;
        // A kill may cost the registration in progress, but those already committed must still be
        // there.
        EXPECT_GE(done[0], before);
    }
    EXPECT_GT(done[0], 0);
    EXPECT_GT(during_optimisation, 0) << "some kills should land in an optimisation";
    RecordProperty("registrations", done[0]);
    RecordProperty("kills_during_optimisation", during_optimisation);
}

TEST(CrashSafety, TwoKilledWritersNeverLoseOrMixRegistrations) {
    vexotest::ScopedTempDir tmp;
    std::mt19937 rng(777);
    std::uniform_int_distribution<int> delay_us(1000, 60000);
    int done[2] = {0, 0};
    for (int round = 0; round < 25; ++round) {
        pid_t a = start_registrar(tmp.path(), 'a', done[0] + 1);
        pid_t b = start_registrar(tmp.path(), 'b', done[1] + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        // Even rounds kill b first, odd rounds a. The survivor then runs on for another 1 to 60 ms
        // beside whatever the dead writer left, before it is killed too.
        kill_and_wait(round % 2 ? a : b);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        kill_and_wait(round % 2 ? b : a);
        // The order of the letters sets the slots: 'a' fills done[0] and 'b' fills done[1], which
        // the next round starts from.
        expect_whole_registrations(tmp.path(), "ab", done);
        if (HasFailure()) return;
    }
    EXPECT_GT(done[0], 0);
    EXPECT_GT(done[1], 0);
}

TEST(CrashSafety, UnkilledConcurrentWritersLandEveryRegistration) {
    vexotest::ScopedTempDir tmp;
    // Two writers, 20 registrations each, nobody killed: all 40 land.
    pid_t a = start_registrar(tmp.path(), 'a', 1, 20), b = start_registrar(tmp.path(), 'b', 1, 20);
    int sa, sb;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    // A child that ended by an exception has status 3 and stops the test here, before the counts
    // are compared.
    ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    int done[2];
    expect_whole_registrations(tmp.path(), "ab", done);
    EXPECT_EQ(done[0], 20);
    EXPECT_EQ(done[1], 20);
    EXPECT_FALSE(exists(tmp.file("wordlist.db.new"))) << "no working copy is left behind";
}

namespace {

// Registers `times` registrations of a table into a separate pair in dir; each
// writes both files (spam added, good taken away).
void register_pair(const std::string &dir, int times) {
    // The work is done in a child so that run_mode, wordlist_mode and the wordlist directory keep
    // their values in the test process.
    pid_t pid = fork();
    if (pid == 0) {
        try {
            run_mode = 0;
            wordlist_mode = 'S';
            set_wordlist_dir(dir.c_str(), 6);
            for (int k = 1; k <= times; ++k) {
                token_table_t *table = registration_table('p', k);
                open_wordlists(true);
                // Both bits are needed: with RM_REG_SPAM alone the good list would not be written
                // and the commit would not cover two files.
                apply_registration(RM_REG_SPAM | RM_UNREG_GOOD, table, 1);
                close_wordlists(false);
                token_table_release(table);
            }
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// Opening the pair is also the step that finishes or discards a pending commit, so the tests below
// call this for its effect as well as its result. 9999 stands for a failed open and matches none
// of the expected counts.
uint32_t pair_spam_messages(const std::string &dir) {
    const char *names[] = {"spamlist.db", "goodlist.db"};
    ds_handle *dsh = ds_open(dir.c_str(), 2, names, false);
    if (dsh == nullptr) return 9999;
    wordcounts_t msgs;
    ds_read_msgcount(dsh, &msgs);
    ds_close(dsh, false);
    return msgs.count[IX_SPAM];
}

void copy(const std::string &from, const std::string &to) { vexotest::write_file(to, vexotest::read_file(from)); }

}  // namespace

TEST(CrashSafety, InterruptedCommitOfAPairIsCompletedByTheNextOpen) {
    vexotest::ScopedTempDir before, after;
    register_pair(before.path(), 1);
    register_pair(after.path(), 2);
    ASSERT_EQ(pair_spam_messages(before.path()), 1u);
    ASSERT_EQ(pair_spam_messages(after.path()), 2u);

    // The process died after renaming the first file of the pair.
    copy(after.file("spamlist.db"), before.file("spamlist.db"));
    // The good list still has its old content, and its new content waits under the .new name.
    // There is no spamlist.db.new, since that rename is taken as done.
    copy(after.file("goodlist.db"), before.file("goodlist.db.new"));
    // One line per rename, source and target parted by a tab, and a last line "end" that marks the
    // record as complete.
    vexotest::write_file(before.file("spamlist.db.commit"),
                         "spamlist.db.new\tspamlist.db\ngoodlist.db.new\tgoodlist.db\nend\n");
    // The open must accept that the source of the first rename is gone and go on to the second.
    EXPECT_EQ(pair_spam_messages(before.path()), 2u);
    EXPECT_FALSE(exists(before.file("spamlist.db.commit")));
    EXPECT_FALSE(exists(before.file("goodlist.db.new")));
    // The spam count comes from the spam list, which was already new. Comparing the good list byte
    // for byte shows that the second rename was carried out.
    EXPECT_EQ(vexotest::read_file(before.file("goodlist.db")), vexotest::read_file(after.file("goodlist.db")));
}

TEST(CrashSafety, CommitRecordWithoutItsEndChangesNothing) {
    vexotest::ScopedTempDir dir, other;
    register_pair(dir.path(), 1);
    register_pair(other.path(), 2);
    std::string spam = vexotest::read_file(dir.file("spamlist.db"));
    copy(other.file("spamlist.db"), dir.file("spamlist.db.new"));
    // The rename line is whole but the "end" line is missing, so the record counts as unfinished:
    // the open drops it and keeps the old list, although spamlist.db.new is there.
    vexotest::write_file(dir.file("spamlist.db.commit"), "spamlist.db.new\tspamlist.db\n");
    EXPECT_EQ(pair_spam_messages(dir.path()), 1u);
    EXPECT_EQ(vexotest::read_file(dir.file("spamlist.db")), spam);
    EXPECT_FALSE(exists(dir.file("spamlist.db.commit")));
}

TEST(CrashSafety, AbandonedRunWritesNothing) {
    vexotest::ScopedTempDir tmp;
    pid_t pid = fork();
    if (pid == 0) {
        run_mode = 0;
        set_wordlist_dir(tmp.path().c_str(), 6);
        token_table_t *table = registration_table('a', 1);
        open_wordlists(true);
        apply_registration(RM_REG_SPAM, table, 1);
        close_wordlists(false);
        // The same table again: had this second round been stored, the base tokens would stand at
        // 2 and `done` would come back as 2.
        open_wordlists(true);
        apply_registration(RM_REG_SPAM, table, 1);
        abandon_wordlists();  // as a run that ends by an error does
        _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
    int done[1];
    expect_whole_registrations(tmp.path(), "a", done);
    EXPECT_EQ(done[0], 1);
    EXPECT_FALSE(exists(tmp.file("wordlist.db.new")));
}
