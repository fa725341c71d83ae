// The Robinson scorer and the shared parts: token probabilities, preparation,
// lookups over the chain, the -H combination, repair of damaged counts and the
// geometric-mean combination.
#include <gtest/gtest.h>

#include <cmath>

#include "exit_status.h"
#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// Checks how stored counts become token probabilities and how these combine into a message score.
// Settings, totals and the list chain are globals: a test sets what it needs, prepare fills in the
// rest and sums the totals, and score_token or score_message then works from them. Some tests
// plant records in wordlists and reopen these in a given run mode, while others set the totals or
// link lists by hand. Because so much state is shared, both fixtures reset it before and after
// each test, and several loops reset it again for each case.
class Robinson : public ::testing::Test {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }
};

}  // namespace

// The expected value is (robs * robx + n * r) / (robs + n), where n is the sum of both clamped
// counts and r the spam share of the two rates. For 2 of 4 spam and 1 of 8 good messages the rates
// are 0.5 and 0.125, so r is 0.5 / 0.625 = 0.8 and n is 3. With both totals 0 the counts clamp to
// 0 and only robx is left.
TEST_F(Robinson, TokenProbabilitySmoothsAndClampsCounts) {
    struct Case {
        const char *name;
        uint32_t bad, good, spam_msgs, good_msgs;
        double want;
    } cases[] = {
        {"no counts give robx", 0, 0, 10, 10, 0.415},
        {"three spam counts", 3, 0, 10, 10, (0.01 * 0.415 + 3) / 3.01},
        {"spam count clamped to the spam total", 50, 0, 20, 10, (0.01 * 0.415 + 20) / 20.01},
        {"ratios use each total", 2, 1, 4, 8, (0.01 * 0.415 + 3 * 0.8) / 3.01},
        {"even counts", 2, 2, 10, 10, (0.01 * 0.415 + 4 * 0.5) / 4.01},
        {"counts clamped to empty totals", 5, 5, 0, 0, 0.415},
    };
    // Nothing calls prepare in this test, so both smoothing settings have to be given here.
    robs = 0.01;
    robx = 0.415;
    for (const auto &c : cases) {
        spam_msg_total = c.spam_msgs;
        good_msg_total = c.good_msgs;
        // The entry takes the good count before the bad one, the reverse of the order in Case.
        token_entry_t e = {1, c.good, c.bad, 0.0};
        EXPECT_NEAR(robinson_token_prob(&e), c.want, 1e-12) << c.name;
    }
}

TEST_F(Robinson, PrepareFillsOnlyUnsetSettings) {
    // Giving robx a value keeps prepare from looking for one in a wordlist, so no storage is
    // needed.
    robx = 0.415;
    robinson_scorer.prepare();
    EXPECT_EQ(robs, 0.01);
    EXPECT_EQ(min_dev, 0.0);
    EXPECT_EQ(spam_cutoff, 0.54);
    // The Robinson scorer caps occurrences at 1; the Graham scorer sets 4, as a later test checks.
    EXPECT_EQ(occurrence_cap, 1);

    reset_scoring_state();
    robx = 0.3;
    robs = 0.2;
    min_dev = 0.25;
    spam_cutoff = 0.7;
    robinson_scorer.prepare();
    EXPECT_EQ(robx, 0.3);
    EXPECT_EQ(robs, 0.2);
    EXPECT_EQ(min_dev, 0.25);
    EXPECT_EQ(spam_cutoff, 0.7);
}

// Links two list nodes by hand, so prepare can be checked without files. The totals are sums over
// the chain: 3 + 10 spam and 4 + 20 good messages.
TEST_F(Robinson, PrepareSumsMessageCountsAndSetsGoodWeight) {
    wordlist_t second = {};
    second.msgcount[IX_SPAM] = 10;
    second.msgcount[IX_GOOD] = 20;
    wordlist_t first = {};
    first.next = &second;
    first.msgcount[IX_SPAM] = 3;
    first.msgcount[IX_GOOD] = 4;
    // The nodes live on this stack frame, so the old pointers must be put back before the test
    // returns. The checks in between are EXPECTs, which carry on after a failure and still reach
    // that restore.
    wordlist_t *saved_chain = word_lists;
    wordlist_t *saved_default = default_wordlist;
    word_lists = &first;
    default_wordlist = &first;  // not open: robx is left alone

    robx = 0.415;
    fisher_scorer.prepare();
    EXPECT_EQ(spam_msg_total, 13u);
    EXPECT_EQ(good_msg_total, 24u);
    EXPECT_EQ(first.weight[IX_GOOD], 1.0);
    EXPECT_EQ(second.weight[IX_GOOD], 1.0);
    EXPECT_EQ(robx, 0.415);

    // Preparing a second scorer on the same chain must overwrite the good weight in every list,
    // not just the first.
    graham_scorer.prepare();
    EXPECT_EQ(first.weight[IX_GOOD], 2.0);
    EXPECT_EQ(second.weight[IX_GOOD], 2.0);
    EXPECT_EQ(occurrence_cap, 4);

    word_lists = saved_chain;
    default_wordlist = saved_default;
}

TEST_F(Robinson, RobxOutsideZeroToOneEndsTheRun) {
    struct Case {
        double robx;
        const char *message;
    } cases[] = {
        {1.5, "Invalid robx value (1.500000).  Must be between 0.0 and 1.0\n"},
        {-0.25, "Invalid robx value (-0.250000).  Must be between 0.0 and 1.0\n"},
    };
    for (const auto &c : cases) {
        robx = c.robx;
        vexotest::CaptureFd err(2);
        // No valid outcome leaves -1 here, so a prepare that returns normally fails the check for
        // status 3.
        int status = -1;
        try {
            robinson_scorer.prepare();
        } catch (const exit_exception &e) {
            status = e.status;
        }
        EXPECT_EQ(status, 3) << c.robx;
        EXPECT_EQ(err.finish(), c.message);
    }
}

// The record holds robx in millionths in its spam count: 500000 gives 0.5. The good count of 7
// plays no part. A configured 0.0 means unset, and a missing record or a count of 0 falls back to
// 0.415.
TEST_F(Robinson, RobxComesFromTheRobxRecordWhenUnset) {
    struct Case {
        const char *name;
        double configured;
        bool planted;
        uint32_t spam;
        double want;
    } cases[] = {
        {"half a million", 0.0, true, 500000, 0.5},
        {"no record", 0.0, false, 0, 0.415},
        {"record with spam count 0", 0.0, true, 0, 0.415},
        {"configured value wins", 0.3, true, 500000, 0.3},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        planted_wordlists lists;
        SKIP_WITHOUT_STORAGE(lists);
        if (c.planted) lists.plant(".ROBX", c.spam, 7);
        // The lists are reopened after planting, so prepare reads the record through lists opened
        // the way a classification opens them.
        lists.reopen(RM_CLASSIFY);
        robx = c.configured;
        robinson_scorer.prepare();
        EXPECT_EQ(robx, c.want) << c.name;
    }
}

// The default list holds 0/5 and the extra list 5/0 for the same token. An override of 1 puts the
// extra list in front, and its hit ends the search at 5/0. With equal overrides the counts add up
// to 5/5. When slot 0 counts as good, the extra 5 joins the other 5 for 0/10.
TEST_F(Robinson, LookupFollowsOverridesIgnoreAndSlotKinds) {
    struct Case {
        const char *name;
        int32_t override;
        bool ignore;
        bool spam0;  // the extra list's slot 0 counts as spam
        uint32_t want_bad, want_good;
    } cases[] = {
        {"higher list first, lower one not read", 1, false, true, 5, 0},
        {"equal overrides both read", 0, false, true, 5, 5},
        {"ignore list stops the walk", 1, true, true, 0, 0},
        {"good-type list counts its slot 0 as good", 0, false, false, 0, 10},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        planted_wordlists lists;
        wordlist_t *extra = lists.add("extra", c.override, c.ignore, c.spam0);
        SKIP_WITHOUT_STORAGE(lists);
        lists.plant("token", 0, 5);
        lists.plant(extra, "token", 5, 0);
        lists.reopen(RM_CLASSIFY);
        text_t t("token");
        // Starts from zero, so the counts seen afterwards come from the lookup alone.
        token_entry_t e = {};
        fetch_token_counts(t.t, &e);
        EXPECT_EQ(e.bad, c.want_bad) << c.name;
        EXPECT_EQ(e.good, c.want_good) << c.name;
    }
}

TEST_F(Robinson, CombinedHeaderCountsAddTheUntaggedToken) {
    for (bool combined : {true, false}) {
        reset_scoring_state();
        planted_wordlists lists;
        SKIP_WITHOUT_STORAGE(lists);
        lists.plant("head:money", 1, 0);
        lists.plant("money", 4, 2);
        // Equal totals make the spam share simply bad / (bad + good), as in the 5/7 below.
        lists.messages(10, 10);
        lists.reopen(RM_CLASSIFY);
        robx = 0.415;
        robinson_scorer.prepare();
        combined_header_counts = combined;

        text_t t("head:money");
        token_entry_t e = {};
        // With the option on, 1/0 for the tagged token and 4/2 for the plain one add up to 5/2, so
        // n is 7; with it off only 1/0 counts.
        const double p = score_token(t.t, &e);
        if (combined) {
            EXPECT_EQ(e.bad, 5u);
            EXPECT_EQ(e.good, 2u);
            EXPECT_NEAR(p, (0.01 * 0.415 + 7 * (5.0 / 7.0)) / 7.01, 1e-12);
        } else {
            EXPECT_EQ(e.bad, 1u);
            EXPECT_EQ(e.good, 0u);
            EXPECT_NEAR(p, (0.01 * 0.415 + 1) / 1.01, 1e-12);
        }
        EXPECT_EQ(e.prob, p);
    }
}

// A negative stored count counts as 0. A plain classification opened its lists
// for reading and must neither write nor fail; a run that writes repairs it.
TEST_F(Robinson, NegativeStoredCountCountsAsZeroAndIsRepairedOnlyWhenWriting) {
    constexpr uint32_t NEGATIVE = 0xFFFFFFFFu;  // -1 as a signed count
    struct Case {
        const char *name;
        uint8_t mode;
        uint32_t want_stored_spam;
    } cases[] = {
        {"classification leaves the file alone", RM_CLASSIFY, NEGATIVE},
        {"update run writes 0 back", RM_UPDATE, 0},
        {"registering run writes 0 back", RM_REG_SPAM, 0},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        planted_wordlists lists;
        SKIP_WITHOUT_STORAGE(lists);
        lists.plant("broken", NEGATIVE, 2);
        lists.messages(10, 10);
        // The mode decides whether the lists are opened for writing, and with it whether the
        // lookup may repair the record.
        lists.reopen(c.mode);
        robx = 0.415;
        fisher_scorer.prepare();

        text_t t("broken");
        token_entry_t e = {};
        EXPECT_NO_THROW(score_token(t.t, &e)) << c.name;
        EXPECT_EQ(e.bad, 0u) << c.name;
        EXPECT_EQ(e.good, 2u) << c.name;
        // Reads the record again after scoring. The intact good count of 2 must survive the repair
        // of the spam count.
        wordcounts_t now = lists.stored(default_wordlist, "broken");
        EXPECT_EQ(now.count[IX_SPAM], c.want_stored_spam) << c.name;
        EXPECT_EQ(now.count[IX_GOOD], 2u) << c.name;
    }
}

TEST_F(Robinson, ProductsKeepTheirExponentsOverLongMessages) {
    // 0.01^1000 is far below the smallest double; the mantissa and exponent
    // keep it, so the geometric means still give back the tokens' 0.99.
    robx = 0.99;
    scorer = &robinson_scorer;
    scorer->prepare();
    message_table message;
    // The tokens have no counts, so each scores robx.
    for (int i = 0; i < 1000; i++) message.add({numbered("token", i)});
    // The root over 1000 tokens gives P = 1 - 0.01 and Q = 1 - 0.99, so the score is (1 + 0.98 /
    // 1.0) / 2 = 0.99. Had the product of the 0.01 factors underflowed to 0, P would be 1.
    EXPECT_NEAR(robinson_scorer.score_message(message.get(), nullptr), 0.99, 1e-6);
    EXPECT_EQ(rob_results.n, 1000u);
    // 0.01^1000 = 0.552 * 2^-6643: the exponent is turned into a logarithm
    // with the constant 0.6931472.
    EXPECT_NEAR(rob_results.invs, 1000 * std::log(0.01) - 6643 * (0.6931472 - std::log(2.0)), 1e-7);
}

namespace {

// Runs the same figures with counts from ready-made entries and from wordlist storage, so both
// ways must agree.
class RobinsonFigures : public ::testing::TestWithParam<count_source> {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }
};

}  // namespace

TEST_P(RobinsonFigures, MessagesScoreAsDocumented) {
    struct Case {
        const char *name;
        std::vector<token_spec> tokens;
        uint32_t spam_msgs, good_msgs;
        double robx, min_dev;
        // A negative value means the score itself is not compared, only the number of tokens used.
        double want;
        unsigned long want_used;
    } cases[] = {
        {"one token, 3 spam counts", {{"cash", 3, 0}}, 10, 10, 0.415, 0.0, 0.998056, 1},
        {"tokens found nowhere score robx", {{"alpha"}, {"beta"}, {"gamma"}}, 10, 10, 0.415, 0.0, 0.415, 3},
        {"empty message scores robx", {}, 10, 10, 0.3, 0.0, 0.3, 0},
        {"0.55 is within min_dev 0.1", {{"cash", 3, 0}, {"other"}}, 10, 10, 0.55, 0.1, (0.01 * 0.55 + 3) / 3.01, 1},
        {"0.65 is not", {{"cash", 3, 0}, {"other"}}, 10, 10, 0.65, 0.1, -1, 2},
    };
    // For a single used token P is p and Q is 1 - p, so the score equals p. An unknown token
    // scores robx: at 0.55 it lies 0.05 from the middle, inside min_dev 0.1, and is left out; at
    // 0.65 it lies 0.15 away and is used.
    for (const auto &c : cases) {
        reset_scoring_state();
        count_setup run(GetParam());
        if (!run.ready()) GTEST_SKIP() << "the wordlist storage cannot open a wordlist here yet";
        robx = c.robx;
        min_dev = c.min_dev;
        // Cleared so that a token count left by the previous case cannot satisfy the check on n.
        rob_results = {};
        const double s = run.score(&robinson_scorer, c.tokens, c.spam_msgs, c.good_msgs);
        EXPECT_EQ(robinson_scorer.last_score(), s) << c.name;
        if (c.want >= 0) {
            // The tolerance fits expected values written with six decimals, such as 0.998056 for
            // 3.00415 / 3.01.
            EXPECT_NEAR(s, c.want, 5e-7) << c.name;
        }
        EXPECT_EQ(rob_results.n, c.want_used) << c.name;
    }
}

TEST_P(RobinsonFigures, GeometricMeansOfTwoKnownTokens) {
    // p1 = (0.00415 + 10 * 0.9) / 10.01 and p2 = 0.00415 / 5.01 (found only as good).
    count_setup run(GetParam());
    if (!run.ready()) GTEST_SKIP() << "the wordlist storage cannot open a wordlist here yet";
    robx = 0.415;
    const double s = run.score(&robinson_scorer, {{"cash", 9, 1}, {"lunch", 0, 5}}, 10, 10);
    const double p1 = 9.00415 / 10.01, p2 = 0.00415 / 5.01;
    // With two tokens the geometric mean is a square root. P is about 0.683 and Q about 0.973,
    // which gives a score near 0.413.
    const double P = 1 - std::sqrt((1 - p1) * (1 - p2)), Q = 1 - std::sqrt(p1 * p2);
    EXPECT_NEAR(s, (1 + (P - Q) / (P + Q)) / 2, 1e-12);
    EXPECT_NEAR(rob_results.P, P, 1e-12);
    EXPECT_NEAR(rob_results.Q, Q, 1e-12);
    // The logarithms kept in the results are those of the whole products, before the root is
    // taken.
    EXPECT_NEAR(rob_results.invs, std::log((1 - p1) * (1 - p2)), 1e-12);
    EXPECT_NEAR(rob_results.logs, std::log(p1 * p2), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Sources, RobinsonFigures,
                         ::testing::Values(count_source::entries, count_source::storage), source_name);
