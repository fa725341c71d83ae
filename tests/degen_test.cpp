// Token degeneration: the forms tried and their order, the two match modes and
// the counts left in the entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// The scoring settings are globals, so they are reset before each test and again after it. With
// robx at 0.415, a form without counts scores 0.415, which is the value the tests look for when no
// wordlist is planted.
class Degen : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_scoring_state();
        robs = 0.01;
        robx = 0.415;
    }
    void TearDown() override { reset_scoring_state(); }

    // The forms looked up while scoring the token, from the degeneration trace.
    static std::vector<std::string> forms_tried(const std::string &token, double *prob = nullptr) {
        // The trace needs the bit of the letter s in the mask as well as the raised verbosity.
        // Both are put back to 0 after the call, so code that runs later in the test stays quiet.
        debug_mask = 1u << ('s' - 'a');
        verbose = 3;
        debug_capture trace;
        text_t t(token);
        token_entry_t e = {};
        const double p = score_token(t.t, &e);
        if (prob != nullptr) *prob = p;
        verbose = 0;
        debug_mask = 0;
        std::vector<std::string> forms;
        const std::string log = trace.finish();
        // The marker is five characters long, hence the two fives. In "***  ! - o: " the marker is
        // at 0 and the separator at 6, so 6 - 0 - 5 = 1 character is taken, the "!". Going on from
        // the separator finds the next trace line.
        for (size_t pos = 0; (pos = log.find("***  ", pos)) != std::string::npos;) {
            const size_t end = log.find(" - o: ", pos);
            forms.push_back(log.substr(pos + 5, end - pos - 5));
            pos = end;
        }
        return forms;
    }
};

}  // namespace

TEST_F(Degen, FormsOfATaggedShoutedTokenInOrder) {
    degen_enabled = true;
    // The tag changes slowest, then the exclamation marks (all, one, none), then the case (as
    // written, capitalised, lower). That makes 2 * 3 * 3 = 18 forms, less the token itself, so 17.
    const std::vector<std::string> want = {
        "head:Free!!!", "head:free!!!", "head:FREE!", "head:Free!", "head:free!", "head:FREE",
        "head:Free",    "head:free",    "FREE!!!",    "Free!!!",    "free!!!",    "FREE!",
        "Free!",        "free!",        "FREE",       "Free",       "free",
    };
    // Every form scores robx, which is no match, so both modes try them all.
    for (bool first_match : {true, false}) {
        degen_first_match = first_match;
        double p = 0;
        EXPECT_EQ(forms_tried("head:FREE!!!", &p), want) << first_match;
        EXPECT_EQ(p, 0.415);
    }
}

TEST_F(Degen, FormsOfOtherShapes) {
    // With a single "!" there is no separate shortened form, so "to:Bob!" gives 2 * 2 * 3 - 1 = 11
    // lookups, repeated ones included.
    struct Case {
        const char *token;
        std::vector<std::string> want;
        double want_prob;
    } cases[] = {
        {"!!!", {"!!", "!"}, 0.415},  // the first byte never counts as a "!"
        {"money", {}, 0.5},           // nothing to try: 0.5
        {"Money", {"Money", "money"}, 0.415},
        // Lowering that changes nothing still looks the form up again.
        {"to:Bob!",
         {"to:Bob!", "to:bob!", "to:Bob", "to:Bob", "to:bob", "Bob!", "Bob!", "bob!", "Bob", "Bob", "bob"},
         0.415},
    };
    degen_enabled = true;
    for (const auto &c : cases) {
        double p = 0;
        EXPECT_EQ(forms_tried(c.token, &p), c.want) << c.token;
        EXPECT_EQ(p, c.want_prob) << c.token;
    }
}

TEST_F(Degen, OffByDefaultAndUnusedTokenWhenNothingIsTried) {
    scorer = &robinson_scorer;
    scorer->prepare();
    for (bool enabled : {false, true}) {
        degen_enabled = enabled;
        if (!enabled) {
            EXPECT_TRUE(forms_tried("head:FREE!!!").empty());
        }
        // Cleared in each pass, so that n counts the tokens of this message alone. With
        // degeneration off, "money" gets robx, which deviates from 0.5 by 0.085 and is counted.
        rob_results = {};
        message_table message({{"money"}});
        scorer->score_message(message.get(), nullptr);
        // 0.5 carries no deviation at all, so the token is not used.
        EXPECT_EQ(rob_results.n, enabled ? 0u : 1u) << enabled;
        EXPECT_EQ(message.find("money")->prob, enabled ? 0.5 : 0.415) << enabled;
        EXPECT_TRUE(degen_enabled == enabled) << "left switched as it was";
    }
}

// For head:MONEY the forms head:Money and head:money come before MONEY, Money and money. First
// match stops at head:money with 0.2. The other mode goes on to money, whose 0.99 deviates from
// 0.5 by 0.49 against 0.30.
TEST_F(Degen, KnownFormsThroughTheWordlist) {
    struct Case {
        const char *name;
        const char *token;
        bool first_match;
        double want;
        uint32_t want_bad, want_good;  // of the last form looked up
    } cases[] = {
        {"Money finds money, first match", "Money", true, 0.99, 99, 1},
        {"Money finds money, extreme", "Money", false, 0.99, 99, 1},
        {"head:MONEY stops at head:money", "head:MONEY", true, 0.2, 20, 80},
        {"head:MONEY takes the most extreme", "head:MONEY", false, 0.99, 99, 1},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        planted_wordlists lists;
        SKIP_WITHOUT_STORAGE(lists);
        lists.plant("money", 99, 1);
        lists.plant("head:money", 20, 80);
        // Equal message totals make the ratio depend on the token counts alone: 99 and 1 of 100
        // give 0.99, 20 and 80 give 0.2.
        lists.messages(100, 100);
        lists.reopen(RM_CLASSIFY);
        robs = 1e-12;  // probabilities are the count ratios
        robx = 0.415;
        fisher_scorer.prepare();
        degen_enabled = true;
        degen_first_match = c.first_match;

        text_t t(c.token);
        token_entry_t e = {};
        EXPECT_NEAR(score_token(t.t, &e), c.want, 1e-9) << c.name;
        EXPECT_EQ(e.bad, c.want_bad) << c.name;
        EXPECT_EQ(e.good, c.want_good) << c.name;
    }
}

TEST_F(Degen, TraceShowsOldNewAndChosenProbabilities) {
    degen_enabled = true;
    debug_mask = 1u << ('s' - 'a');
    verbose = 3;
    debug_capture trace;
    text_t t("!!");
    token_entry_t e = {};
    score_token(t.t, &e);
    // "!!" has the one form "!". The old value starts at the neutral 0.5, and the 0.415 of the
    // form lies further from the middle, so it is chosen.
    EXPECT_EQ(trace.finish(), "***  ! - o: 0.500000, n: 0.415000, a: 0.415000\n");
}
