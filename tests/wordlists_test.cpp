// The wordlist chain: order by override, "wordlist" lines, the directory and
// its levels, the file mode, and opening and closing every list.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <vector>

#include "storage_fixture.h"
#include "xmem.h"

using namespace storagetest;

namespace {

// Follows the next pointers from word_lists, so the names come out in chain order and an empty
// chain gives an empty vector. Comparing this vector checks membership and order at once.
std::vector<std::string> chain_names() {
    std::vector<std::string> names;
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next) names.emplace_back(l->name);
    return names;
}

int chain_length() { return static_cast<int>(chain_names().size()); }

// Counts the entries the kernel lists for this process. The total includes "." and ".." and the
// descriptor opendir itself holds, so it is too high by a constant. Only the difference between
// two calls means anything, which is how the tests use it.
int open_fd_count() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n;
}

// Closes the message of an open that ends the program, after the "Can't open file" text and, when
// there is an error number, its line.
const std::string REMINDER =
    "\nRemember to register some spam and ham messages before you\n"
    "use vexosift to evaluate mail for its probable spam status!\n";

// The block that set_wordlist_dir prints after its own "Error accessing directory" line when it
// refuses a directory.
std::string no_directory_text() {
    return "vexosift: cannot find vexosift directory.\n"
           "You must specify a directory on the command line, in the config file,\n"
           "or by using the VEXOSIFT_DIR or HOME environment variables.\n"
           "Program aborting.\n";
}

}  // namespace

using Wordlists = StorageTest;

// The default list "word" comes first in time but ends up between override 3 and override -1, so
// the position depends on the override and not on the order of the calls. Being at the head of the
// chain does not make a list the default: "five" leads, yet default_wordlist stays "word".
TEST_F(Wordlists, ChainIsOrderedByOverrideAndKeepsDefinitionOrderOnTies) {
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 3), 0);
    std::string d = dir.path();
    // "three" is defined before "four", so plain appending would give the wrong order. "four" and
    // "four-b" tie at 4 and must keep the order they have here.
    const std::pair<const char *, const char *> lists[] = {
        {"five", "5"}, {"three", "3"}, {"four", "4"}, {"four-b", "4"}};
    for (const auto &[name, override] : lists)
        EXPECT_TRUE(configure_wordlist(("g," + std::string(name) + "," + d + ",1,1," + override).c_str()));
    add_wordlist("low", d.c_str(), 1, true, 1, false, -1, false);
    EXPECT_EQ(chain_names(), (std::vector<std::string>{"five", "four", "four-b", "three", "word", "low"}));
    EXPECT_STREQ(default_wordlist->name, "word");
}

// Fields may be separated by commas, blanks, tabs or a mix of them. A line with only type, name
// and directory is accepted, with weights and override 0 and ignore false. An unknown type letter
// prints a message, but the call still returns true and the list is still added, as a non-spam
// one.
TEST_F(Wordlists, WordlistLineFields) {
    // Gives "~/sub" a known expansion. That expected path exists only at run time, which is why
    // the directory member is a std::string.
    vexotest::ScopedEnv home("HOME", dir.path());
    struct Case {
        const char *line;
        const char *name;
        std::string directory;
        bool spam0;
        double w0, w1;
        int32_t override;
        bool ignore;
        std::string message;
    } cases[] = {
        {"s,spamfilter,/lists,0.5,2.25,7,yes", "spamfilter", "/lists", true, 0.5, 2.25, 7, true, ""},
        {"b, bad,\t/b, 1, 1, -2, 0", "bad", "/b", true, 1, 1, -2, false, ""},
        {"g  good\t/g", "good", "/g", false, 0, 0, 0, false, ""},  // three fields
        {"x,other,/o", "other", "/o", false, 0, 0, 0, false, "Unknown list type - 'x'\n"},
        {"g,t1,/t,1,1,0,True", "t1", "/t", false, 1, 1, 0, true, ""},
        {"g,t2,/t,1,1,0,no", "t2", "/t", false, 1, 1, 0, false, ""},
        {"g,t3,/t,1,1,0,12", "t3", "/t", false, 1, 1, 0, true, ""},
        {"g,home,~/sub", "home", dir.path() + "/sub", false, 0, 0, 0, false, ""},
    };
    for (const auto &c : cases) {
        // Each line needs an empty chain: the checks below read word_lists and expect exactly one
        // entry, and lists from earlier cases would still be there.
        free_wordlists();
        vexotest::CaptureFd err(2);
        EXPECT_TRUE(configure_wordlist(c.line));
        EXPECT_EQ(err.finish(), c.message) << c.line;
        ASSERT_EQ(chain_length(), 1) << c.line;
        wordlist_t *l = word_lists;
        EXPECT_STREQ(l->name, c.name) << c.line;
        EXPECT_EQ(std::string(l->directory), c.directory) << c.line;
        EXPECT_EQ(l->slot_is_spam[0], c.spam0) << c.line;
        EXPECT_FALSE(l->slot_is_spam[1]) << c.line;
        EXPECT_EQ(l->weight[0], c.w0) << c.line;
        EXPECT_EQ(l->weight[1], c.w1) << c.line;
        EXPECT_EQ(l->override, c.override) << c.line;
        EXPECT_EQ(l->ignore, c.ignore) << c.line;
        // Configuring a list only records it; no file is opened until open_wordlists runs.
        EXPECT_EQ(l->dsh, nullptr);
    }
}

TEST_F(Wordlists, WOptionStepsTheModeAndAThirdOneFails) {
    incr_wordlist_mode();
    EXPECT_EQ(wordlist_mode, 'C');
    incr_wordlist_mode();
    EXPECT_EQ(wordlist_mode, 'S');
    vexotest::CaptureFd err(2);
    // The mode is already 'S' here, the last step, so another increment exits with status 3
    // instead of wrapping round.
    EXPECT_EQ(exit_status_of(incr_wordlist_mode), 3);
    EXPECT_EQ(err.finish(), "Invalid -W option.\n");

    EXPECT_TRUE(set_wordlist_mode("combined"));
    EXPECT_EQ(wordlist_mode, 'C');
    EXPECT_TRUE(set_wordlist_mode("separate"));
    EXPECT_EQ(wordlist_mode, 'S');
    // An unknown name is refused and must leave the earlier choice, 'S', in place.
    EXPECT_FALSE(set_wordlist_mode("x"));
    EXPECT_EQ(wordlist_mode, 'S');
}

// Separate mode needs both spamlist.db and goodlist.db and no wordlist.db. Every other combination
// tried gives combined mode, including an empty directory and spamlist.db alone. The files are
// empty, so their presence decides and not their content.
TEST_F(Wordlists, ModeIsDetectedFromTheFilesPresent) {
    struct Case {
        std::vector<std::string> files;
        char want;
    } cases[] = {
        {{}, 'C'},
        {{"wordlist.db"}, 'C'},
        {{"spamlist.db", "goodlist.db"}, 'S'},
        {{"spamlist.db"}, 'C'},
        {{"wordlist.db", "spamlist.db", "goodlist.db"}, 'C'},
    };
    for (const auto &c : cases) {
        vexotest::ScopedTempDir d;
        for (const auto &f : c.files) vexotest::write_file(d.file(f), "");
        // Detection acts only on the undecided mode 'U'. Without this reset the 'C' from the first
        // case would stick and the separate case would fail.
        wordlist_mode = 'U';
        detect_wordlist_mode(d.path().c_str());
        EXPECT_EQ(wordlist_mode, c.want) << c.files.size();
    }
    // A decided mode stays.
    vexotest::write_file(dir.file("spamlist.db"), "");
    vexotest::write_file(dir.file("goodlist.db"), "");
    // Both separate files now exist, so a fresh detection would answer 'S'. Keeping 'C' shows that
    // the files are not consulted once the mode is decided.
    wordlist_mode = 'C';
    detect_wordlist_mode(dir.path().c_str());
    EXPECT_EQ(wordlist_mode, 'C');

    wordlist_mode = 'U';
    set_debug_letter('w');
    verbose = 2;
    vexotest::CaptureFd err(2);
    detect_wordlist_mode(dir.path().c_str());
    // The trace fixes the order of the probes, combined file first: rc -1 for the absent
    // wordlist.db, then rc 0 for each of the two that exist.
    EXPECT_EQ(err.finish(), "fn: " + dir.file("wordlist.db") + ", rc: -1\nfn: " + dir.file("spamlist.db") +
                                ", rc: 0\nfn: " + dir.file("goodlist.db") + ", rc: 0\n");
    EXPECT_EQ(wordlist_mode, 'S');
}

TEST_F(Wordlists, DirectoryLevels) {
    vexotest::ScopedTempDir env_dir, other;
    vexotest::ScopedEnv e1("VEXOSIFT_DIR", env_dir.path());
    vexotest::ScopedEnv e2("VEXODIR", "", true);

    // -d (level 6), then the environment (level 5): the lower level changes nothing.
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    // With a null directory the level supplies its own candidate, VEXOSIFT_DIR for level 5. The
    // call still returns 0 when it is outranked, so success does not mean the directory was taken.
    ASSERT_EQ(set_wordlist_dir(nullptr, 5), 0);
    ASSERT_EQ(chain_length(), 1);
    EXPECT_EQ(std::string(default_wordlist->directory), dir.path());
    EXPECT_EQ(wordlist_dir_level, 6);

    // A higher level replaces the chain, lists of "wordlist" lines included.
    reset_storage_state();
    ASSERT_EQ(set_wordlist_dir(other.path().c_str(), 2), 0);
    configure_wordlist(("g,extra," + other.path()).c_str());
    ASSERT_EQ(chain_length(), 2);
    ASSERT_EQ(set_wordlist_dir(nullptr, 5), 0);
    EXPECT_EQ(chain_names(), std::vector<std::string>{"word"});
    EXPECT_EQ(std::string(default_wordlist->directory), env_dir.path());

    // No candidate for the level: nothing changes.
    vexotest::ScopedEnv no_home("HOME", "", true);
    // Comparing the pointer, not just the path, shows that the list was not freed and built again.
    wordlist_t *before = default_wordlist;
    // Level 6 outranks the current 5, so what leaves the chain alone is the lack of a directory
    // and not the rank.
    EXPECT_EQ(set_wordlist_dir(nullptr, 5 + 1), 0);
    EXPECT_EQ(default_wordlist, before);
    EXPECT_EQ(wordlist_dir_level, 5);
}

TEST_F(Wordlists, SameDirectoryAtTheSameLevelIsOneDefaultList) {
    vexotest::ScopedTempDir other;
    for (int run = 0; run < 3; ++run) ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    EXPECT_EQ(chain_length(), 1);
    wordlist_t *first = default_wordlist;

    // Another directory at the same level still adds a list and becomes the default.
    ASSERT_EQ(set_wordlist_dir(other.path().c_str(), 6), 0);
    EXPECT_EQ(chain_length(), 2);
    EXPECT_EQ(std::string(default_wordlist->directory), other.path());
    // Going back to the first directory finds its existing list and makes it the default again, so
    // the length stays 2 and the pointer equals the one saved above.
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    EXPECT_EQ(chain_length(), 2);
    EXPECT_EQ(default_wordlist, first);
}

TEST_F(Wordlists, UnusableDirectoryIsReportedAndRefused) {
    vexotest::write_file(dir.file("plain"), "x");
    // A path below a regular file fails with ENOTDIR whatever rights the user has, so the test
    // gives the same result when run as root.
    std::string bad = dir.file("plain") + "/sub";
    vexotest::CaptureFd err(2);
    EXPECT_EQ(set_wordlist_dir(bad.c_str(), 6), -1);
    EXPECT_EQ(err.finish(), "Error accessing directory '" + bad + "': Not a directory\n" + no_directory_text());
}

TEST_F(Wordlists, DirectoryTraces) {
    set_debug_letter('w');
    verbose = 3;
    vexotest::CaptureFd err(2);
    set_wordlist_dir(dir.path().c_str(), 6);
    set_wordlist_dir(dir.path().c_str(), 3);
    // The first call goes from stored level 0 to 6 and also prints the directory. The second asks
    // for 3 against a stored 6 and stops after the level line, so no second "d:" line appears.
    EXPECT_EQ(err.finish(), "p: 6, s: 0\nd: " + dir.path() + "\np: 3, s: 6\n");
}

// Opening for reading does not create a missing file, so the empty directory leads to exit status
// 3. The mode has nevertheless been settled as 'C' by then, and no handle is left in the list.
TEST_F(Wordlists, ClassifyingWithoutAWordlistFailsWithTheReminder) {
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    vexotest::CaptureFd err(2);
    EXPECT_EQ(exit_status_of([] { open_wordlists(false); }), 3);
    EXPECT_EQ(err.finish(), "vexosift: (qdbm) dpopen(" + dir.file("wordlist.db") +
                                ", 1) failed: open error\n"
                                "Can't open file 'wordlist.db' in directory '" +
                                dir.path() + "',\nerror #2 - No such file or directory.\n" + REMINDER);
    EXPECT_EQ(wordlist_mode, 'C');
    EXPECT_EQ(default_wordlist->dsh, nullptr);

    // Separate mode names both files; -Q returns without the message.
    wordlist_mode = 'S';
    vexotest::CaptureFd err2(2);
    EXPECT_EQ(exit_status_of([] { open_wordlists(false); }), 3);
    std::string text = err2.finish();
    EXPECT_NE(text.find("Can't open files 'spamlist.db' and 'goodlist.db' in directory '" + dir.path() + "',\n"),
              std::string::npos)
        << text;
    query = true;
    vexotest::CaptureFd err3(2);
    // Here -1 stands for a call that came back without exiting.
    EXPECT_EQ(exit_status_of([] { open_wordlists(false); }), -1);
    EXPECT_EQ(err3.finish().find("Can't open"), std::string::npos);
}

TEST_F(Wordlists, OpeningForWritingCreatesFilesAndLoadsEveryMessageCount) {
    vexotest::ScopedTempDir other;
    // The value holds two 32-bit little-endian counts, spam first: 07000000 is 7 and 08000000 is
    // 8.
    raw_put(other.file("wordlist.db"), ".MSG_COUNT", hex("07000000 08000000"));
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    // Override 2 puts "extra" ahead of "word", so word_lists is the list with stored counts and
    // default_wordlist the newly created one, whose counts start at 0.
    configure_wordlist(("s,extra," + other.path() + ",1,1,2").c_str());
    open_wordlists(true);
    ASSERT_EQ(chain_names(), (std::vector<std::string>{"extra", "word"}));
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next) EXPECT_NE(l->dsh, nullptr) << l->name;
    EXPECT_EQ(word_lists->msgcount[IX_SPAM], 7u);
    EXPECT_EQ(word_lists->msgcount[IX_GOOD], 8u);
    EXPECT_EQ(default_wordlist->msgcount[IX_SPAM], 0u);
    struct stat sb;
    EXPECT_EQ(stat(dir.file("wordlist.db").c_str(), &sb), 0);

    close_wordlists(false);
    close_wordlists(false);  // a second close is harmless
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next) EXPECT_EQ(l->dsh, nullptr);
}

TEST_F(Wordlists, FreeingTheChainClosesWhatIsOpenAndForgetsTheDefault) {
    int before = open_fd_count();
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    open_wordlists(true);
    EXPECT_GT(open_fd_count(), before);
    free_wordlists();
    EXPECT_EQ(open_fd_count(), before);
    EXPECT_EQ(word_lists, nullptr);
    EXPECT_EQ(default_wordlist, nullptr);
}

namespace {

// An opener that reports EAGAIN for the first open of one directory and keeps
// track of what is open, so that a double open shows.
struct flaky_opener {
    // The state is static because wordlist_opener takes a plain function, which has no object to
    // keep it in. It outlives a test, so each test must set the members it relies on before
    // installing the opener.
    static inline std::string flaky_dir;
    static inline int failures_left = 0;
    static inline int calls = 0;
    static inline bool double_open = false;
    static inline int fail_errno = EAGAIN;
    static ds_handle *open(const char *dir, int count, const char **names, bool write) {
        ++calls;
        if (dir == flaky_dir && failures_left > 0) {
            --failures_left;
            // Set right before returning, since the caller reads errno to choose between trying
            // again and giving up.
            errno = fail_errno;
            return nullptr;
        }
        // Checked before the real open: if a list with this directory already holds a handle, the
        // retry loop has come back to something it should have skipped.
        for (wordlist_t *l = word_lists; l != nullptr; l = l->next)
            if (l->dsh != nullptr && strcmp(l->directory, dir) == 0) double_open = true;
        return ds_open(dir, count, names, write);
    }
};

}  // namespace

TEST_F(Wordlists, OpenThatReportsEagainIsRetriedWithoutOpeningAnythingTwice) {
    vexotest::ScopedTempDir a, c;
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    configure_wordlist(("g,a," + a.path() + ",1,1,3").c_str());
    // Overrides 3 and -3 put one list on each side of "word", so the failure hits after one list
    // has been opened and before another is tried.
    configure_wordlist(("g,c," + c.path() + ",1,1,-3").c_str());
    ASSERT_EQ(chain_names(), (std::vector<std::string>{"a", "word", "c"}));
    flaky_opener::flaky_dir = dir.path();  // the middle list
    flaky_opener::failures_left = 2;
    flaky_opener::calls = 0;
    flaky_opener::double_open = false;
    flaky_opener::fail_errno = EAGAIN;
    wordlist_opener = flaky_opener::open;

    vexotest::CaptureFd err(2);
    open_wordlists(true);
    // Failures that are retried must stay silent.
    EXPECT_EQ(err.finish(), "");
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next) EXPECT_NE(l->dsh, nullptr) << l->name;
    EXPECT_FALSE(flaky_opener::double_open);
    // Passes 1 and 2: a, word (fails: all closed), c. Pass 3: a, word; c is still open.
    EXPECT_EQ(flaky_opener::calls, 8);
}

TEST_F(Wordlists, OpenFailureWithoutAnErrorNumberHasNoErrorLine) {
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    flaky_opener::flaky_dir = dir.path();
    // One failure is enough, because errno 0 is not retried. If it were, the second attempt would
    // succeed and there would be no exit.
    flaky_opener::failures_left = 1;
    flaky_opener::fail_errno = 0;
    wordlist_opener = flaky_opener::open;
    vexotest::CaptureFd err(2);
    EXPECT_EQ(exit_status_of([] { open_wordlists(true); }), 3);
    EXPECT_EQ(err.finish(), "Can't open file 'wordlist.db' in directory '" + dir.path() + "',\n" + REMINDER);
}

TEST_F(Wordlists, ListsOnOneDirectoryShareOneOpenFile) {
    ASSERT_EQ(set_wordlist_dir(dir.path().c_str(), 6), 0);
    // The trailing slash makes the two path strings differ, so sharing cannot rest on comparing
    // the text alone.
    configure_wordlist(("g,again," + dir.path() + "/,1,1,1").c_str());  // the same directory, written otherwise
    int before = open_fd_count();
    open_wordlists(true);
    ASSERT_EQ(chain_names(), (std::vector<std::string>{"again", "word"}));
    EXPECT_EQ(word_lists->dsh, word_lists->next->dsh);
    close_wordlists(false);
    EXPECT_EQ(open_fd_count(), before);
    // Both lists held the same pointer, so closing has to clear both fields; one left set would
    // point at a closed handle.
    EXPECT_EQ(word_lists->dsh, nullptr);
    EXPECT_EQ(word_lists->next->dsh, nullptr);

    // Reopened and freed while open: the shared handle is closed once.
    open_wordlists(true);
    free_wordlists();
    EXPECT_EQ(open_fd_count(), before);
}
