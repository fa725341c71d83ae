// Verbose statistics: the histogram, the token table with the summary lines,
// when they are printed, and the scaling of the histogram rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring_fixture.h"

using namespace scoringtest;

namespace {

// Compares the printed statistics with exact text. Counts go through count_setup into a scorer,
// which collects a record for each token, and report_tokens then prints a histogram, a token table
// or an R data frame as verbose and Rtable ask. Those settings have to be in place before scoring,
// because they also decide whether records are collected at all. Other tests skip the scorer and
// hand made-up records straight to stats_histogram or stats_token_table. The fixture resets the
// shared settings around each test.
class Stats : public ::testing::Test {
  protected:
    void SetUp() override { reset_scoring_state(); }
    void TearDown() override { reset_scoring_state(); }

    // A small message with 4 spam and 4 good messages registered:
    //   cash 4/0 -> 0.998541, hello 0/3 -> 0.001379, meeting 1/1 -> 0.499577,
    //   offer 3/1 -> 0.749165, zebra found nowhere -> robx 0.415.
    // Returns what report_tokens prints after scoring it.
    std::string report_small_message(const scorer_t *method, int verbosity, bool rtable) {
        robx = 0.415;
        Rtable = rtable;
        verbose = verbosity;
        count_setup run(count_source::entries);
        run.score(method, {{"cash", 4, 0}, {"hello", 0, 3}, {"meeting", 1, 1}, {"offer", 3, 1}, {"zebra"}}, 4, 4);
        // The capture starts after scoring, so the returned text holds the report alone.
        vexotest::CaptureFd out(1);
        // Reports through the global scorer, which has to be the method just run; the Robinson and
        // Fisher tests get their different summary lines this way.
        scorer->report_tokens(stdout);
        return out.finish();
    }

    // Builds count records for each probability. Token pointers are null and counts zero, so the
    // result suits the histogram but not the token table, which prints both.
    static std::vector<token_stat_t> records_at(const std::vector<std::pair<double, int>> &groups) {
        std::vector<token_stat_t> recs;
        for (const auto &[p, count] : groups)
            for (int i = 0; i < count; i++) recs.push_back({nullptr, nullptr, 0, 0, p});
        return recs;
    }
    // The pointers handed on refer into recs, which is why it is taken by reference and must not
    // grow during the call. n is the token count used for the spamicity column.
    static std::string histogram_of(std::vector<token_stat_t> &recs, unsigned long n) {
        std::vector<token_stat_t *> ptrs;
        for (auto &r : recs) ptrs.push_back(&r);
        vexotest::CaptureFd out(1);
        stats_histogram(n, ptrs.data(), ptrs.size());
        return out.finish();
    }
    // The number of "#" on each of the ten rows.
    static std::vector<size_t> bar_lengths(const std::string &histogram) {
        std::vector<size_t> bars;
        // Expects the heading on the first line. With stats_in_header off the output opens with an
        // empty line, and the heading would be taken for a row.
        size_t pos = histogram.find('\n') + 1;  // past the heading
        while (pos < histogram.size()) {
            size_t end = histogram.find('\n', pos);
            std::string row = histogram.substr(pos, end - pos);
            // Measures the run of "#" at the end of the row. A row without a bar ends in a blank,
            // so the last other character is the final one and the length comes out as 0.
            bars.push_back(row.size() - row.find_last_not_of('#') - 1);
            pos = end + 1;
        }
        return bars;
    }
};

const char TABLE_HEADING[] = "                                     n    pgood     pbad      fw     U\n";
// The two added columns are the natural logarithms of 1 - fw and of fw: for 0.001379 they are
// -0.00138 and -6.58659.
const char R_TABLE_HEADING[] =
    "                                     n    pgood     pbad      fw      invfwlog    fwlog  U\n";

}  // namespace

// zebra and meeting lie within 0.1 of 0.5 and are left out, so three tokens remain. The spamicity
// column runs upward over the bins as P / (P + Q), with the logarithm sums always divided by the
// full 3. After hello alone, P is 0.00046 and Q 0.8887, which gives 0.000517. The last row is
// therefore not the Fisher score shown in the token table.
TEST_F(Stats, FisherHistogramAtVerbosityTwo) {
    EXPECT_EQ(report_small_message(&fisher_scorer, 2, false),
              "   int  cnt   prob  spamicity histogram\n"
              "  0.00    1 0.001379 0.000517 #\n"
              "  0.10    0 0.000000 0.000517 \n"
              "  0.20    0 0.000000 0.000517 \n"
              "  0.30    0 0.000000 0.000517 \n"
              "  0.40    0 0.000000 0.000517 \n"
              "  0.50    0 0.000000 0.000517 \n"
              "  0.60    0 0.000000 0.000517 \n"
              "  0.70    1 0.749165 0.291380 #\n"
              "  0.80    0 0.000000 0.291380 \n"
              "  0.90    1 0.998541 0.508083 #\n");
}

// Rows are in rising order of fw. The n column is the sum of both counts, and pgood and pbad
// divide each by the 4 messages of its kind, so hello with 3 good shows 0.75. "+" marks used
// tokens, and only these three are counted in the summary. Its score is (1 + 0.0325 - 0.0147) / 2
// = 0.509.
TEST_F(Stats, FisherTokenTableAtVerbosityThree) {
    EXPECT_EQ(report_small_message(&fisher_scorer, 3, false),
              std::string(TABLE_HEADING) +
                  "\"hello\"                              3  0.750000  0.000000  0.001379 +\n"
                  "\"zebra\"                              0  0.000000  0.000000  0.415000 -\n"
                  "\"meeting\"                            2  0.250000  0.250000  0.499577 -\n"
                  "\"offer\"                              4  0.250000  0.750000  0.749165 +\n"
                  "\"cash\"                               4  0.000000  1.000000  0.998541 +\n"
                  "N_P_Q_S_s_x_md                       3  1.47e-02  3.25e-02  5.09e-01\n"
                  "                                        1.00e-02  4.15e-01  0.100\n");
}

// Rtable is enough by itself at verbosity 0, and the summary stays on one line so that the frame
// keeps one record per line.
TEST_F(Stats, FisherDataFrameWithR) {
    EXPECT_EQ(report_small_message(&fisher_scorer, 0, true),
              std::string(R_TABLE_HEADING) +
                  "\"hello\"                              3  0.750000  0.000000  0.001379  -0.00138  -6.58659 +\n"
                  "\"zebra\"                              0  0.000000  0.000000  0.415000  -0.53614  -0.87948 -\n"
                  "\"meeting\"                            2  0.250000  0.250000  0.499577  -0.69230  -0.69399 -\n"
                  "\"offer\"                              4  0.250000  0.750000  0.749165  -1.38296  -0.28880 +\n"
                  "\"cash\"                               4  0.000000  1.000000  0.998541  -6.53010  -0.00146 +\n"
                  "N_P_Q_S_s_x_md                       3  1.47e-02  3.25e-02  5.09e-01  1.00e-02  4.15e-01 0.100\n");
}

// This scorer leaves min_dev at 0, so all five rows carry "+" and the summary counts 5. The score
// is P / (P + Q) = 0.839358 / 1.654850 = 0.507211.
TEST_F(Stats, RobinsonSummaryLines) {
    const std::string rows =
        "\"hello\"                              3  0.750000  0.000000  0.001379 +\n"
        "\"zebra\"                              0  0.000000  0.000000  0.415000 +\n"
        "\"meeting\"                            2  0.250000  0.250000  0.499577 +\n"
        "\"offer\"                              4  0.250000  0.750000  0.749165 +\n"
        "\"cash\"                               4  0.000000  1.000000  0.998541 +\n";
    EXPECT_EQ(report_small_message(&robinson_scorer, 3, false),
              TABLE_HEADING + rows +
                  "P_Q_S_invs_logs_md                   5  0.839358  0.815492  0.507211\n"
                  "                                        1.00e-02  4.15e-01  0.000\n");

    reset_scoring_state();
    const std::string frame = report_small_message(&robinson_scorer, 0, true);
    // The search starts before the final newline, so it finds the end of the line above and the
    // rest is the last line.
    EXPECT_EQ(frame.substr(frame.rfind('\n', frame.size() - 2) + 1),
              "P_Q_S_invs_logs_md                   5  0.839358  0.815492  0.507211    -9.143    -8.450 0.000\n");
}

// The only token scores 0.415, inside min_dev, so no token is used. Without the fallback to robx,
// P and Q would both be 0 and their ratio undefined.
TEST_F(Stats, MessageWithoutUsedTokensShowsRobxInEveryBin) {
    robx = 0.415;
    verbose = 2;
    count_setup run(count_source::entries);
    run.score(&fisher_scorer, {{"zebra"}}, 4, 4);
    vexotest::CaptureFd out(1);
    scorer->report_tokens(stdout);
    const std::string h = out.finish();
    EXPECT_NE(h.find("  0.00    0 0.000000 0.415000 \n"), std::string::npos);
    EXPECT_NE(h.find("  0.40    0 0.000000 0.415000 \n"), std::string::npos);
    EXPECT_NE(h.find("  0.90    0 0.000000 0.415000 \n"), std::string::npos);
}

// Bars are scaled only when the fullest bin is above 48, and partial columns round up so a filled
// bin stays visible. At a maximum of 96 one token needs half a column and gets 1; at 100 three
// need 1.44 and get 2; at 48 the 7 stays 7.
TEST_F(Stats, HistogramRowsScaleToFortyEightColumns) {
    struct Case {
        const char *name;
        std::vector<std::pair<double, int>> groups;
        std::vector<size_t> want;
    } cases[] = {
        {"fullest bin of 96", {{0.05, 1}, {0.95, 96}}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 48}},
        {"rounded up", {{0.05, 3}, {0.95, 100}}, {2, 0, 0, 0, 0, 0, 0, 0, 0, 48}},
        {"fullest bin of 48", {{0.05, 48}, {0.75, 7}}, {48, 0, 0, 0, 0, 0, 0, 7, 0, 0}},
    };
    for (auto &c : cases) {
        auto recs = records_at(c.groups);
        EXPECT_EQ(bar_lengths(histogram_of(recs, recs.size())), c.want) << c.name;
    }
}

TEST_F(Stats, HistogramWithoutHeaderStatsStartsWithAnEmptyLine) {
    stats_in_header = false;
    stats_prefix = "# ";
    auto recs = records_at({{0.05, 1}});
    const std::string h = histogram_of(recs, 1);
    // The search for the line end starts at 1 to pass the opening newline. The prefix takes the
    // place of the two blanks that otherwise begin each line.
    EXPECT_EQ(h.substr(0, h.find('\n', 1) + 1), "\n#  int  cnt   prob  spamicity histogram\n");
    EXPECT_NE(h.find("\n# 0.00    1 0.050000 0.050000 #\n"), std::string::npos);
}

TEST_F(Stats, TokenTableClampsCountsToTheMessageTotals) {
    robs = 0.01;
    robx = 0.415;
    spam_msg_total = 3;
    good_msg_total = 4;
    text_t t("cash");
    // Good comes before bad here: 0 good and 5 bad. The 5 is cut to the 3 spam messages, so n
    // shows 3 and pbad 1.0. The printed fw is worked out again from the clamped count as 3.00415 /
    // 3.01, not copied from the stored 0.99.
    token_stat_t rec = {nullptr, t.t, 0, 5, 0.99};
    token_stat_t *recs[] = {&rec};
    scorer = &graham_scorer;  // no summary line
    vexotest::CaptureFd out(1);
    stats_token_table(recs, 1);
    EXPECT_EQ(out.finish(), std::string(TABLE_HEADING) +
                                "\"cash\"                               3  0.000000  1.000000  0.998056 +\n");
}

TEST_F(Stats, ThresholdsDecideWhetherStatisticsArePrinted) {
    struct Case {
        const char *name;
        double spamicity;
        bool printed;
    } cases[] = {
        {"ham below both thresholds", 0.2, false},
        {"spam above them", 0.99, true},
        {"unsure", 0.5, true},
    };
    // Output is held back for a score that is both below the thresholds and low enough to be ham.
    // A score of 0.5 is below 0.9 as well, but above the ham cutoff of 0.3, so it is still
    // printed.
    for (const auto &c : cases) {
        reset_scoring_state();
        thresh_stats = 0.9;
        thresh_rtable = 0.9;
        ham_cutoff = 0.3;
        robx = c.spamicity;  // an empty message scores robx
        verbose = 2;
        count_setup run(count_source::entries);
        run.score(&fisher_scorer, {}, 4, 4);
        vexotest::CaptureFd out(1);
        scorer->report_tokens(stdout);
        EXPECT_EQ(!out.finish().empty(), c.printed) << c.name;
    }
}

TEST_F(Stats, CollectedWithPassthroughAtVerbosityOne) {
    struct Case {
        bool pass;
        int verbosity;
        bool rtable;
        bool collected;
    } cases[] = {{false, 1, false, false}, {true, 1, false, true}, {false, 2, false, true}, {false, 0, true, true}};
    // Verbosity 1 collects only together with passthrough, while verbosity 2 or Rtable is enough
    // alone.
    for (const auto &c : cases) {
        reset_scoring_state();
        robx = 0.415;
        passthrough = c.pass;
        verbose = c.verbosity;
        Rtable = c.rtable;
        count_setup run(count_source::entries);
        run.score(&fisher_scorer, {{"cash", 4, 0}}, 4, 4);
        // On failure the three settings are printed side by side: "110" means passthrough on,
        // verbosity 1 and Rtable off.
        EXPECT_EQ(rob_stats_collected, c.collected) << c.pass << c.verbosity << c.rtable;
    }
}
