// Verbose statistics: the record list, the histogram and the token table.
#include "rstats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "debug.h"
#include "scorer.h"
#include "vexoconfig.h"
#include "wordhash.h"

// Keeps a linked list of scored tokens and prints it as a histogram or a table. The scoring pass
// calls stats_begin, then stats_record_token for each token and stats_record_summary with the
// number used; rob_report_tokens later decides whether to print. Printing sorts a vector of
// pointers by probability and leaves the list in scoring order. The message totals, robs, robx and
// min_dev are read again while printing, so they must still hold the values the message was scored
// with.
bool stats_in_header = true;
const char *stats_prefix = "  ";

namespace {

constexpr int HISTOGRAM_BINS = 10;
// Widest row of "#" characters; fuller bins are scaled down to it.
constexpr unsigned long HISTOGRAM_WIDTH = 48;
// The token text and its padding fill this many columns of the token table.
constexpr int TOKEN_COLUMN = 30;

token_stat_t *stats_head = nullptr;
// Lets a record be appended without walking the list; head and tail are null together.
token_stat_t *stats_tail = nullptr;
size_t stats_count = 0;
unsigned long stats_used = 0;  // n of the last pass that used tokens

// Has to match the test in rob_compute_spamicity, or the bins and the + marks would disagree with
// the tokens that made the score.
bool token_used(double p) { return std::fabs(0.5 - p) - min_dev >= EPSILON; }

double smaller(uint32_t count, uint32_t total) { return static_cast<double>(std::min(count, total)); }

// Probabilities closer than the epsilon count as equal and fall back to the text.
bool stat_before(const token_stat_t *a, const token_stat_t *b) {
    if (std::fabs(a->prob - b->prob) > EPSILON) return a->prob < b->prob;
    return wordtext_compare(a->token, b->token) < 0;
}

}  // namespace

void stats_clear() {
    token_stat_t *rec = stats_head;
    while (rec != nullptr) {
        // Read before the record is deleted, as rec->next is gone afterwards.
        token_stat_t *next = rec->next;
        wordtext_release(rec->token);
        delete rec;
        rec = next;
    }
    stats_head = stats_tail = nullptr;
    stats_count = 0;
}

void stats_begin() {
    stats_clear();
    stats_used = 0;
}

void stats_record_token(const wordtext_t *token, const token_entry_t *entry) {
    // score_token accepts a null token, which has no text to copy.
    if (token == nullptr) return;
    auto *rec = new token_stat_t{nullptr, wordtext_copy(token), entry->good, entry->bad, entry->prob};
    if (stats_tail != nullptr)
        stats_tail->next = rec;
    else
        stats_head = rec;
    stats_tail = rec;
    stats_count += 1;
}

void stats_record_summary(unsigned long n) { stats_used = n; }

// Needs records in ascending order of probability: idx moves forward only, so each bin picks up
// where the one before it stopped.
void stats_histogram(unsigned long n, token_stat_t *const *records, size_t count) {
    unsigned long cnt[HISTOGRAM_BINS] = {};
    double sum[HISTOGRAM_BINS] = {};
    double spamicity[HISTOGRAM_BINS] = {};
    // These run on over the bins: bin i shows the spamicity of every used
    // token below its upper bound.
    double invlogsum = 0.0, logsum = 0.0;
    size_t idx = 0;
    unsigned long largest = 0;
    for (int i = 0; i < HISTOGRAM_BINS; i++) {
        const double upper = (i + 1) * 1.0 / 10.0;
        // The upper bound is exclusive, so a probability of 0.2 lands in the bin that starts at
        // 0.20.
        for (; idx < count && records[idx]->prob < upper; idx++) {
            const double p = records[idx]->prob;
            if (!token_used(p)) continue;
            cnt[i] += 1;
            sum[i] += p;
            invlogsum += std::log(1.0 - p);
            logsum += std::log(p);
        }
        if (n == 0) {
            spamicity[i] = robx;
        } else {
            // Divides by the n of the whole message, not by the tokens seen so far. With n = 2 and
            // probabilities 0.2 and 0.9, the bin at 0.20 has P = 1 - sqrt(0.8) = 0.106 and Q = 1 -
            // sqrt(0.2) = 0.553, which gives about 0.16.
            const double P = 1.0 - std::exp(invlogsum / n);
            const double Q = 1.0 - std::exp(logsum / n);
            // Until the first used token both sums are 0, and so are P and Q; the test avoids 0 /
            // 0.
            spamicity[i] = P + Q < EPSILON ? 0.0 : ((P - Q) / (P + Q) + 1.0) * 0.5;
        }
        largest = std::max(largest, cnt[i]);
    }

    if (!stats_in_header) printf("\n");
    printf("%s%4s %4s %6s  %9s %s\n", stats_prefix, "int", "cnt", "prob", "spamicity", "histogram");
    for (int i = 0; i < HISTOGRAM_BINS; i++) {
        const double average = cnt[i] != 0 ? sum[i] / cnt[i] : 0.0;
        printf("%s%3.2f %4lu %f %f ", stats_prefix, i * 1.0 / 10.0, cnt[i], average, spamicity[i]);
        unsigned long hashes = cnt[i];
        // Rounds up so that a bin with few tokens still shows a mark: with a largest bin of 96, a
        // count of 1 gives 143 / 96 = 1 and a count of 96 gives 48.
        if (largest > HISTOGRAM_WIDTH) hashes = (cnt[i] * HISTOGRAM_WIDTH + largest - 1) / largest;
        for (unsigned long h = 0; h < hashes; h++) putchar('#');
        putchar('\n');
    }
}

void stats_token_table(token_stat_t *const *records, size_t count) {
    const double bad_cnt = spam_msg_total == 0 ? 1.0 : spam_msg_total;
    const double good_cnt = good_msg_total == 0 ? 1.0 : good_msg_total;

    if (Rtable)
        printf("%*s%6s    %-6s    %-6s    %-6s  %-6s    %-6s %s\n", 32, "", "n", "pgood", "pbad", "fw", "invfwlog",
               "fwlog", "U");
    else
        printf("%*s%6s    %-6s    %-6s    %-6s %s\n", 32, "", "n", "pgood", "pbad", "fw", "U");

    for (size_t i = 0; i < count; i++) {
        const token_stat_t *rec = records[i];
        const double g = smaller(rec->good, good_msg_total);
        const double b = smaller(rec->bad, spam_msg_total);
        const int cnt = static_cast<int>(static_cast<long long>(b + g));
        // Without counts the ratio would be 0 / 0. The 0 used instead has no weight below, so p
        // comes out as robx.
        const double fw = cnt == 0 ? 0.0 : (b / bad_cnt) / (g / good_cnt + b / bad_cnt);
        // Recomputed from the counts; the recorded probability only orders the table.
        const double p = (robs * robx + (b + g) * fw) / (robs + b + g);
        const char used = token_used(p) ? '+' : '-';
        // A text of 30 or more columns gives width 0, and the format still prints one space.
        const int width = std::max(0, TOKEN_COLUMN - static_cast<int>(rec->token->leng));

        putchar('"');
        wordtext_print(rec->token, 0, stdout);
        if (Rtable)
            printf("\"%*s %5d  %8.6f  %8.6f  %8.6f%10.5f%10.5f %c\n", width, " ", cnt, g / good_cnt, b / bad_cnt, p,
                   std::log(1.0 - p), std::log(p), used);
        else
            printf("\"%*s %5d  %8.6f  %8.6f  %8.6f %c\n", width, " ", cnt, g / good_cnt, b / bad_cnt, p, used);
    }
    if (scorer->report_summary != nullptr) scorer->report_summary();
}

void stats_print() {
    std::vector<token_stat_t *> sorted;
    sorted.reserve(stats_count);
    for (token_stat_t *rec = stats_head; rec != nullptr; rec = rec->next) sorted.push_back(rec);
    // The vector borrows the records, which the list still owns. A stable sort leaves records that
    // compare equal in scoring order.
    std::stable_sort(sorted.begin(), sorted.end(), stat_before);

    if (Rtable || verbose >= 3)
        stats_token_table(sorted.data(), sorted.size());
    else if (verbose == 2)
        stats_histogram(stats_used, sorted.data(), sorted.size());
}

void rob_report_tokens(FILE *) {
    // force skips just the threshold test; stats_print still prints nothing below verbosity 2
    // without Rtable.
    if (!force && !Rtable && verbose < 3) {
        const double s = scorer->last_score();
        if (!(s > thresh_stats || s > thresh_rtable || scorer->classify() == RC_UNSURE)) return;
    }
    stats_print();
}
