// The Fisher scorer: the chi-square tail, its combination of the products and
// its behaviour on very long messages.
#include <gtest/gtest.h>

#include <cmath>

#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// The upper tail of chi-square with 2n degrees of freedom, in closed form.
double closed_form_tail(double x, int n) {
    const double h = x / 2;
    double term = 1.0, sum = 0.0;
    // The term holds h^i / i! and each step makes the next one from it, so no factorial is
    // computed. For x = 10 and n = 3, h is 5 and the sum is 1 + 5 + 12.5 = 18.5, which times
    // exp(-5) gives about 0.1247.
    for (int i = 0; i < n; i++) {
        sum += term;
        term *= h / (i + 1);
    }
    return std::exp(-h) * sum;
}

// The scorer works on global settings and results, so both ends of a test reset them and no test
// depends on the one before it.
class Fisher : public ::testing::Test {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }
};

}  // namespace

TEST_F(Fisher, ChiSquareTailMatchesTheClosedForm) {
    struct Case {
        double x;
        int n;  // df = 2n
    } cases[] = {{0.5, 1}, {2.0, 1}, {10.0, 3}, {5.3616, 5}, {8.79, 5}, {100.0, 10}, {30.0, 50}, {200.0, 50}};
    for (const auto &c : cases) {
        const double want = closed_form_tail(c.x, c.n);
        // The tolerance is relative to the expected value. Some of these tails are so small that a
        // fixed tolerance would accept 0 for them.
        EXPECT_NEAR(chi2_upper_tail(c.x, 2.0 * c.n), want, want * 1e-10) << c.x << " df " << 2 * c.n;
    }
}

TEST_F(Fisher, ChiSquareTailAtTheEnds) {
    EXPECT_EQ(chi2_upper_tail(0.0, 4), 1.0);
    EXPECT_EQ(chi2_upper_tail(-3.0, 4), 1.0);
    EXPECT_EQ(chi2_upper_tail(INFINITY, 4), 0.0);
    // Far beyond the mean the tail underflows: 0, and the process goes on.
    EXPECT_EQ(chi2_upper_tail(46051.7, 10000), 0.0);
    // The mean equals the 10000 degrees of freedom, so a value of about 100 has practically the
    // whole distribution above it.
    EXPECT_NEAR(chi2_upper_tail(100.5, 10000), 1.0, 1e-12);
}

TEST_F(Fisher, VeryLongMessagesGiveZeroOrOne) {
    // 0.01 to the power 5000 is far below the smallest double, so the products can't be kept as
    // plain numbers. The scores must still come out as exactly 1 and 0.
    struct Case {
        const char *name;
        uint32_t bad, good;  // of each token, with 100 spam and 100 good messages
        int tokens;
        double want;
    } cases[] = {
        {"thousands of spam tokens", 99, 1, 5000, 1.0},
        {"thousands of good tokens", 1, 99, 5000, 0.0},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        robs = 1e-12;
        robx = 0.415;
        count_setup run(count_source::entries);
        std::vector<token_spec> tokens;
        for (int i = 0; i < c.tokens; i++) tokens.push_back({numbered("t", i), c.bad, c.good});
        EXPECT_EQ(run.score(&fisher_scorer, tokens, 100, 100), c.want) << c.name;
        EXPECT_EQ(fisher_results.n, static_cast<unsigned long>(c.tokens)) << c.name;
        // The exponents of the products become logarithms with ln 2 itself.
        EXPECT_NEAR(c.want == 1.0 ? fisher_results.invs : fisher_results.logs, c.tokens * std::log(0.01), 1e-6)
            << c.name;
    }

    // Both tails vanish: S = (1 + 0 - 0) / 2.
    std::vector<token_spec> balanced;
    // Each pair adds ln 0.99 + ln 0.01 to both sums, so neither side wins however many pairs there
    // are.
    for (int i = 0; i < 3000; i++) {
        balanced.push_back({numbered("s", i), 99, 1});
        balanced.push_back({numbered("g", i), 1, 99});
    }
    count_setup run(count_source::entries);
    EXPECT_EQ(run.score(&fisher_scorer, balanced, 100, 100), 0.5);
    EXPECT_EQ(fisher_results.P, 0.0);
    EXPECT_EQ(fisher_results.Q, 0.0);
}

namespace {

// The parameter says where the token counts come from. Both sources must lead to the same figures,
// so the tests below run once for each.
class FisherFigures : public ::testing::TestWithParam<count_source> {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }
};

}  // namespace

// With 100 spam and 100 good messages and a vanishing robs, a token's
// probability is its count ratio: 99/1 gives 0.99, 20/80 gives 0.2.
TEST_P(FisherFigures, MessagesScoreAsDocumented) {
    // S is (1 + Q - P) / 2. For 0.9 and 0.1 both products are 0.09, so P = Q = 0.09 * (1 - ln
    // 0.09) = 0.306715 and S = 0.5. A token at robx deviates by 0.085: it is used with min_dev
    // 0.05 but dropped with 0.1, and with no token left the score is robx itself.
    struct Case {
        const char *name;
        std::vector<token_spec> tokens;
        double robs, min_dev;
        double want_P, want_Q, want_S;
        unsigned long want_used;
    } cases[] = {
        {"one token at 0.99", {{"cash", 99, 1}}, 1e-12, 0.0, 0.01, 0.99, 0.99, 1},
        {"0.9 and 0.1", {{"cash", 90, 10}, {"lunch", 10, 90}}, 1e-12, 0.0, 0.306715, 0.306715, 0.5, 2},
        {"0.99, 0.99 and 0.2",
         {{"cash", 99, 1}, {"money", 99, 1}, {"notes", 20, 80}},
         1e-12, 0.0, 0.0043943, 0.775698, 0.885652, 3},
        {"five at robx, min_dev 0.05",
         {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}},
         0.0, 0.05, 0.865764, 0.551685, 0.342961, 5},
        {"five at robx, min_dev 0.1", {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, 0.0, 0.1, -1, -1, 0.415, 0},
        {"no tokens", {}, 0.0, 0.0, -1, -1, 0.415, 0},
    };
    for (const auto &c : cases) {
        reset_scoring_state();
        count_setup run(GetParam());
        if (!run.ready()) GTEST_SKIP() << "the wordlist storage cannot open a wordlist here yet";
        robs = c.robs;
        robx = 0.415;
        min_dev = c.min_dev;
        fisher_results = {};
        const double s = run.score(&fisher_scorer, c.tokens, 100, 100);
        EXPECT_NEAR(s, c.want_S, 5e-7) << c.name;
        EXPECT_EQ(fisher_scorer.last_score(), s) << c.name;
        EXPECT_EQ(fisher_results.n, c.want_used) << c.name;
        // A negative want_P marks the cases in which no token is used, where P and Q are not
        // compared.
        if (c.want_P >= 0) {
            EXPECT_NEAR(fisher_results.P, c.want_P, 5e-7) << c.name;
            EXPECT_NEAR(fisher_results.Q, c.want_Q, 5e-7) << c.name;
        }
    }
}

TEST_P(FisherFigures, HamCutoffMakesTheLowScoreUnsure) {
    // The five tokens at robx score about 0.343. That is above a ham_cutoff of 0.1, hence unsure,
    // while a cutoff of 0 switches the unsure range off and the same score counts as ham.
    for (double cutoff : {0.0, 0.1}) {
        reset_scoring_state();
        count_setup run(GetParam());
        if (!run.ready()) GTEST_SKIP() << "the wordlist storage cannot open a wordlist here yet";
        robx = 0.415;
        min_dev = 0.05;
        ham_cutoff = cutoff;
        run.score(&fisher_scorer, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}, 100, 100);
        EXPECT_EQ(fisher_scorer.classify(), cutoff == 0.0 ? RC_HAM : RC_UNSURE) << cutoff;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, FisherFigures, ::testing::Values(count_source::entries, count_source::storage),
                         source_name);
