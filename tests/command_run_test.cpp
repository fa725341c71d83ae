// The command run: mapping of loop statuses to command-line statuses, and a
// whole command line through the one-shot program.
#include <gtest/gtest.h>

#include "command_run.h"
#include "test_support.h"

TEST(CommandStatus, MapsLoopStatusWithAndWithoutExitZero) {
    struct Case {
        int loop;
        int plain;
        int exit_zero;
    } cases[] = {
        {0, 0, 0},  // spam
        {1, 1, 0},  // good
        {2, 2, 0},  // unsure
        {3, 0, 0},  // nothing scored
        {7, 3, 3},  // unexpected
    };
    for (const auto &c : cases) {
        vexotest::CaptureFd err(2);
        EXPECT_EQ(command_status(c.loop, false), c.plain) << c.loop;
        EXPECT_EQ(command_status(c.loop, true), c.exit_zero) << c.loop;
        std::string traces = err.finish();
        if (c.loop == 7)
            EXPECT_EQ(traces, "Unexpected status code - 7\nUnexpected status code - 7\n");
        else
            EXPECT_EQ(traces, "");
    }
}

#include "test_support.h"
#include "wordlists.h"

// The program's own command line frees its wordlist records, but the directory
// and its level carry over: a later command line whose directory sources are all
// of lower levels gets the default list on the same directory back.
TEST(WordlistDirectory, OutlivesTheFreedChain) {
    vexotest::ScopedTempDir tmp;
    ASSERT_EQ(set_wordlist_dir(tmp.path().c_str(), 6), 0);
    free_wordlists();
    ASSERT_EQ(default_wordlist, nullptr);

    EXPECT_EQ(set_wordlist_dir(nullptr, 5), 0);
    EXPECT_EQ(set_wordlist_dir(nullptr, 1), 0);
    ASSERT_NE(default_wordlist, nullptr);
    EXPECT_STREQ(default_wordlist->directory, tmp.path().c_str());
    int lists = 0;
    for (wordlist_t *l = word_lists; l != nullptr; l = l->next) ++lists;
    EXPECT_EQ(lists, 1);
    free_wordlists();
}
