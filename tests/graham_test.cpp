// The Graham scorer: token probabilities from planted counts, the extremes
// table, the combination and the printed table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// The scorer keeps its extremes table in a global, so the reset on both sides of a test also keeps
// one test's tokens out of the next.
class Graham : public ::testing::Test {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }

    static void offer(graham_extremes_t *ext, const std::string &token, double p) {
        text_t t(token);
        graham_offer(ext, t.t, p);
    }
    static std::set<std::string> kept(const graham_extremes_t &ext) {
        std::set<std::string> s;
        // Being a set, the result shows all entries that are still empty as one "". The length is
        // passed along, so the text need not end in a NUL.
        for (const auto &e : ext.entry) s.emplace(reinterpret_cast<char *>(e.text->text), e.text->leng);
        return s;
    }
};

}  // namespace

TEST_F(Graham, TokenProbabilityFromPlantedCounts) {
    // Good counts weigh double and there are 10 messages of each kind. For 6 and 1 the weight is 6
    // + 2 = 8 and the ratios are 0.6 and 0.2, so 0.6 / 0.8 = 0.75. For 50 the ratio 5 is cut to 1,
    // and the resulting 1 is limited to 0.99.
    struct Case {
        const char *name;
        uint32_t spam, good;
        double want;
    } cases[] = {
        {"weighted count 3 is rare", 3, 0, 0.4},
        {"6 spam and 1 good weigh 8", 6, 1, 0.75},
        {"ratio capped at 1 gives 0.99", 50, 0, 0.99},
        {"good only gives 0.01", 0, 6, 0.01},
        {"absent is rare", 0, 0, 0.4},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        planted_wordlists lists;
        SKIP_WITHOUT_STORAGE(lists);
        // The absent case plants nothing, so the lookup misses the token instead of finding it
        // with zero counts.
        if (c.spam != 0 || c.good != 0) lists.plant("token", c.spam, c.good);
        lists.messages(10, 10);
        lists.reopen(RM_CLASSIFY);
        graham_scorer.prepare();
        text_t t("token");
        EXPECT_NEAR(graham_token_prob(t.t), c.want, 1e-12) << c.name;
    }
}

// The token has the same counts in the ordinary list in both passes, so only its presence in the
// ignore list can turn 0.75 into 0.5.
TEST_F(Graham, IgnoreListAnswersHalfOnlyWhenItHoldsTheToken) {
    for (bool held : {true, false}) {
        reset_scoring_state();
        planted_wordlists lists;
        wordlist_t *ignored = lists.add("ignored", 1, true);
        SKIP_WITHOUT_STORAGE(lists);
        if (held) lists.plant(ignored, "token", 6, 1);
        lists.plant("token", 6, 1);
        lists.messages(10, 10);
        lists.reopen(RM_CLASSIFY);
        graham_scorer.prepare();
        text_t t("token");
        EXPECT_NEAR(graham_token_prob(t.t), held ? 0.5 : 0.75, 1e-12) << held;
    }
}

TEST_F(Graham, OneKnownTokenAmongNeutralEntries) {
    planted_wordlists lists;
    SKIP_WITHOUT_STORAGE(lists);
    lists.plant("cash", 50, 0);
    lists.messages(10, 10);
    lists.reopen(RM_CLASSIFY);
    scorer = &graham_scorer;
    scorer->prepare();
    message_table message({{"cash"}});
    // The other 14 entries stand at 0.5 and multiply both products by the same factor, which
    // cancels out and leaves 0.99.
    EXPECT_NEAR(scorer->score_message(message.get(), nullptr), 0.99, 1e-12);
    EXPECT_EQ(scorer->classify(), RC_SPAM);
}

TEST_F(Graham, TableKeepsTheMostExtremeAndReplacesTheFirstOfEquals) {
    graham_extremes_t ext = {};
    graham_reset(&ext);
    // t00..t19 in order; 0.99 at t03, t08, t15 and t19, 0.4 elsewhere.
    for (int i = 0; i < 20; i++) {
        // The first 15 tokens fill the table. After that a newcomer must deviate more than the
        // weakest entry: 0.99 deviates by 0.49 and gets in, while another 0.4 only equals the 0.1
        // already there.
        const bool spammy = i == 3 || i == 8 || i == 15 || i == 19;
        char name[8];
        snprintf(name, sizeof name, "t%02d", i);
        offer(&ext, name, spammy ? 0.99 : 0.4);
    }
    // t15 took t00's place and t19 t01's; the later 0.4 tokens were not kept.
    EXPECT_EQ(kept(ext), (std::set<std::string>{"t02", "t03", "t04", "t05", "t06", "t07", "t08", "t09", "t10", "t11",
                                                 "t12", "t13", "t14", "t15", "t19"}));
    // What stays is four tokens at 0.99 and eleven at 0.4.
    const double spam = std::pow(0.99, 4) * std::pow(0.4, 11);
    const double good = std::pow(0.01, 4) * std::pow(0.6, 11);
    EXPECT_NEAR(graham_combine(&ext, nullptr), spam / (spam + good), 1e-12);
    graham_reset(&ext);
}

TEST_F(Graham, SingleTokenWithEmptyEntriesCombinesToItsProbability) {
    graham_extremes_t ext = {};
    graham_reset(&ext);
    offer(&ext, "cash", 0.99);
    EXPECT_NEAR(graham_combine(&ext, nullptr), 0.99, 1e-12);
    offer(&ext, "lunch", 0.3);  // fills the next empty entry
    EXPECT_EQ(kept(ext).count("lunch"), 1u);
    graham_reset(&ext);
    EXPECT_EQ(kept(ext), std::set<std::string>{""});
    // After the reset only neutral entries are left, so both products are equal and the result is
    // 0.5.
    EXPECT_NEAR(graham_combine(&ext, nullptr), 0.5, 1e-12);
}

TEST_F(Graham, ThresholdIndexDecidesWhetherTheTableIsPrinted) {
    // The table is sorted by rising probability and the index picks the entry compared with
    // thresh_stats. -1 counts from the end and means cash, 0 means lunch at 0.2. Equality is
    // enough to print, and force prints regardless.
    struct Case {
        const char *name;
        double top;  // the most spammy kept probability
        int index;
        bool force;
        bool printed;
    } cases[] = {
        {"top at the threshold", 0.95, -1, false, true},
        {"top below it", 0.94, -1, false, false},
        {"forced", 0.94, -1, true, true},
        {"index past the end names the last entry", 0.95, 40, false, true},
        {"first entry is the least spammy", 0.99, 0, false, false},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        verbose = 2;
        thresh_stats = 0.95;
        thresh_index = c.index;
        force = c.force;
        // The offers go to the global table because report_tokens takes no table and reads that
        // one.
        offer(&graham_extremes, "cash", c.top);
        offer(&graham_extremes, "lunch", 0.2);
        graham_combine(&graham_extremes, nullptr);  // sorts: lunch first, cash last
        vexotest::CaptureFd out(1);
        graham_scorer.report_tokens(stdout);
        EXPECT_EQ(!out.finish().empty(), c.printed) << c.name;
    }
}

TEST_F(Graham, VerbosityThreePrintsTheSortedTableWithRunningSpamicity) {
    planted_wordlists lists;
    SKIP_WITHOUT_STORAGE(lists);
    lists.plant("cash", 50, 0);   // 0.99
    lists.plant("lunch", 0, 6);   // 0.01
    lists.plant("offer", 6, 1);   // 0.75
    lists.plant("rare", 3, 0);    // 0.4
    lists.messages(10, 10);
    lists.reopen(RM_CLASSIFY);
    scorer = &graham_scorer;
    scorer->prepare();
    verbose = 3;

    message_table message({{"rare"}, {"offer"}, {"lunch"}, {"cash"}});
    debug_capture offers;
    scorer->score_message(message.get(), nullptr);
    // The second column is the distance from 0.5 and the third the probability. The last two, 0
    // and 0.5, are the figures of a neutral entry.
    EXPECT_EQ(offers.finish(),
              "#   0  0.490000  0.990000  cash                   0.000000  0.500000  \n"
              "#   1  0.490000  0.010000  lunch                  0.000000  0.500000  \n"
              "#   2  0.250000  0.750000  offer                  0.000000  0.500000  \n"
              "#   3  0.100000  0.400000  rare                   0.000000  0.500000  \n");

    vexotest::CaptureFd out(1);
    scorer->report_tokens(stdout);
    std::string neutral;
    for (int i = 0; i < 11; i++) neutral += "  0.500000  0.006689  \n";
    // The second column combines all rows so far. After lunch it is 0.01; rare makes it 0.004 /
    // (0.004 + 0.594) = 0.006689; the neutral rows leave it alone; offer gives 0.003 / 0.1515 =
    // 0.019802, and cash ends at 0.666667, the spamicity of the message.
    EXPECT_EQ(out.finish(), "  0.010000  0.010000  lunch\n"
                            "  0.400000  0.006689  rare\n" +
                                neutral +
                                "  0.750000  0.019802  offer\n"
                                "  0.990000  0.666667  cash\n");
}
