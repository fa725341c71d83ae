// The method table: choosing a scorer, the defaults that prepare fills in, the
// status rules at their exact cutoffs and each method's configuration keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// The scorers work on process-wide settings, so every test starts and ends with a reset.
// reset_scoring_state leaves the algorithm letter and the command-line flag alone, which is why
// these two are saved and restored here.
class Scorer : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_scoring_state();
        saved_letter_ = algorithm_letter;
        saved_chosen_ = scorer_chosen_cmdline;
    }
    void TearDown() override {
        reset_scoring_state();
        algorithm_letter = saved_letter_;
        scorer_chosen_cmdline = saved_chosen_;
    }
    char saved_letter_ = 'f';
    bool saved_chosen_ = false;
};

}  // namespace

// An empty message scores robx exactly under Robinson and Fisher and 0.5 under
// Graham, which puts the spamicity right on the cutoffs.
TEST_F(Scorer, StatusesAtExactCutoffs) {
    // A cutoff of 0 means not set, and prepare then fills in the method's default. The score
    // reaches spam at the cutoff itself, not only above it. Fisher alone can be unsure, and only
    // in ternary mode with a ham_cutoff set: 0.5 lies between 0.1 and 0.95, so it is unsure there
    // and ham otherwise.
    struct Case {
        const char *name;
        const scorer_t *method;
        double robx, spam_cutoff, ham_cutoff;
        bool binary;
        int want;
    } cases[] = {
        {"robinson at its default cutoff", &robinson_scorer, 0.54, 0, 0, false, RC_SPAM},
        {"robinson just below", &robinson_scorer, 0.5399999, 0, 0, false, RC_HAM},
        {"robinson never unsure", &robinson_scorer, 0.5, 0, 0.1, false, RC_HAM},
        {"fisher at its default cutoff", &fisher_scorer, 0.95, 0, 0, false, RC_SPAM},
        {"fisher: -o 0 is no setting", &fisher_scorer, 0.95, 0, 0.1, false, RC_SPAM},
        {"fisher at ham_cutoff is ham", &fisher_scorer, 0.1, 0.95, 0.1, false, RC_HAM},
        {"fisher above ham_cutoff is unsure", &fisher_scorer, 0.5, 0.95, 0.1, false, RC_UNSURE},
        {"fisher binary mode has no unsure", &fisher_scorer, 0.5, 0.95, 0.1, true, RC_HAM},
        {"fisher without ham_cutoff has no unsure", &fisher_scorer, 0.5, 0.95, 0, false, RC_HAM},
        {"graham at the cutoff", &graham_scorer, 0, 0.5, 0, false, RC_SPAM},
        {"graham just below", &graham_scorer, 0, 0.5000001, 0, false, RC_HAM},
        {"graham default cutoff 0.9", &graham_scorer, 0, 0, 0, false, RC_HAM},
    };
    for (const auto &c : cases) {
        // Needed before every row: prepare writes its defaults into the globals and keeps values
        // already set, so Robinson's 0.54 would otherwise remain as Fisher's cutoff.
        reset_scoring_state();
        robx = c.robx;
        spam_cutoff = c.spam_cutoff;
        ham_cutoff = c.ham_cutoff;
        binary_mode = c.binary;
        ternary_mode = !c.binary;
        // Counts come from the entries, so no wordlist is opened. The message is empty anyway, and
        // the totals of 1 and 1 only stand in for a trained list.
        count_setup run(count_source::entries);
        run.score(c.method, {}, 1, 1);
        // classify takes no argument: it judges the message just scored, through the scorer that
        // run.score selected.
        EXPECT_EQ(scorer->classify(), c.want) << c.name;
    }
}

TEST_F(Scorer, PrepareAppliesEachMethodsDefaults) {
    struct Case {
        const scorer_t *method;
        double min_dev, spam_cutoff;
        int cap;
    } cases[] = {
        {&fisher_scorer, 0.1, 0.95, 1},
        {&robinson_scorer, 0.0, 0.54, 1},
        {&graham_scorer, 0.4, 0.9, 4},
    };
    for (const auto &c : cases) {
        // Without the reset, the values filled in for one method would count as set for the next
        // and be kept.
        reset_scoring_state();
        robx = 0.415;
        c.method->prepare();
        EXPECT_EQ(min_dev, c.min_dev) << c.method->algo_name;
        EXPECT_EQ(spam_cutoff, c.spam_cutoff) << c.method->algo_name;
        // reset_scoring_state does not touch occurrence_cap, so a prepare that failed to write it
        // would show the value of the method before.
        EXPECT_EQ(occurrence_cap, c.cap) << c.method->algo_name;
    }
    // Values already set are kept; a negative min_dev counts as set, a negative
    // spam_cutoff does not.
    reset_scoring_state();
    min_dev = -0.2;
    spam_cutoff = 0.8;
    graham_scorer.prepare();
    EXPECT_EQ(min_dev, -0.2);
    EXPECT_EQ(spam_cutoff, 0.8);
    // Only spam_cutoff is changed here; being negative, it counts as unset and Graham's 0.9
    // replaces it.
    spam_cutoff = -0.5;
    graham_scorer.prepare();
    EXPECT_EQ(spam_cutoff, 0.9);
}

// The second argument says whether the letter comes from the command line. Such a choice is
// remembered in scorer_chosen_cmdline, so the flag must be false at the start or the first call
// would be ignored.
TEST_F(Scorer, ChoosingByLetter) {
    scorer_chosen_cmdline = false;
    EXPECT_TRUE(choose_scorer('r', false));
    EXPECT_STREQ(scorer->algo_name, "robinson");
    EXPECT_TRUE(choose_scorer('g', true));
    EXPECT_STREQ(scorer->algo_name, "graham");
    // After a command-line choice the configuration's letter has no effect.
    EXPECT_TRUE(choose_scorer('f', false));
    // The ignored letter still returns true: being overruled is not an error.
    EXPECT_STREQ(scorer->algo_name, "graham");

    // An unknown letter returns false, writes its message to standard error and leaves the current
    // scorer in place. The capture has to be open before the call.
    vexotest::CaptureFd err(2);
    EXPECT_FALSE(choose_scorer('x', true));
    EXPECT_EQ(err.finish(), "vexosift: Algorithm 'x' not supported._\n");
    EXPECT_STREQ(scorer->algo_name, "graham");
}

TEST_F(Scorer, SettingsTablesNameTheMethodsOwnKeys) {
    // Comparing the address as well as the name and type proves that each key writes to the
    // intended global variable.
    struct Row {
        std::string name;
        parm_type type;
        void *addr;
        bool operator==(const Row &o) const { return name == o.name && type == o.type && addr == o.addr; }
    };
    auto rows = [](const scorer_t &s) {
        std::vector<Row> v;
        // The table has no length; an entry with a null name ends it.
        for (const parm_desc *p = s.settings_table; p->name != nullptr; p++) v.push_back({p->name, p->type, p->addr});
        return v;
    };
    // Number and order of the keys are checked too. ham_cutoff appears only for Fisher, the one
    // method with an unsure range.
    EXPECT_TRUE(rows(fisher_scorer) == (std::vector<Row>{{"robx", CP_DOUBLE, &robx},
                                                          {"robs", CP_DOUBLE, &robs},
                                                          {"thresh_rtable", CP_DOUBLE, &thresh_rtable},
                                                          {"ham_cutoff", CP_DOUBLE, &ham_cutoff}}));
    EXPECT_TRUE(rows(robinson_scorer) == (std::vector<Row>{{"robx", CP_DOUBLE, &robx},
                                                            {"robs", CP_DOUBLE, &robs},
                                                            {"thresh_rtable", CP_DOUBLE, &thresh_rtable}}));
    EXPECT_TRUE(rows(graham_scorer) == (std::vector<Row>{{"thresh_index", CP_INTEGER, &thresh_index}}));
    // Graham leaves both of these entries null, so code that calls them through a scorer_t has to
    // test them first.
    EXPECT_EQ(graham_scorer.combine_products, nullptr);
    EXPECT_EQ(graham_scorer.report_summary, nullptr);
}
