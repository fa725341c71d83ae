// The Robinson scorer: geometric means of the token probabilities, and the
// lookup, smoothing and scoring pass that the Fisher scorer shares.
#include "robinson.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "datastore.h"
#include "debug.h"
#include "degen.h"
#include "exit_status.h"
#include "rstats.h"
#include "vexoconfig.h"
#include "wordlists.h"

// Scores a message by turning each token's wordlist counts into a smoothed probability and
// multiplying the probabilities, and their complements, into two running products. rob_prepare has
// to run before a pass, because the message totals, robs and robx it sets feed
// robinson_token_prob. rob_compute_spamicity then sorts the table, gets each probability from
// score_token and hands the products to the current scorer's combine_products. That last call is
// where scorers sharing the pass differ.
bool rob_stats_collected = false;
rob_results_t rob_results = {0, 0.0, 0.0, 0.0, 0.0, 0.0};

namespace {

constexpr double ROBS_DEFAULT = 0.01;
constexpr double ROBX_DEFAULT = 0.415;
// .ROBX holds robx scaled to a count.
constexpr double ROBX_SCALE = 1000000.0;
// Products below this are renormalised to mantissa and binary exponent.
constexpr double PRODUCT_FLOOR = 1e-200;
// The binary exponents become natural logarithms with this rounded constant,
// not with ln 2 itself; the printed figures depend on it.
constexpr double ROB_LN2 = 0.6931472;

constexpr char ROBX_TOKEN[] = ".ROBX";
constexpr char HEAD_TAG[] = "head:";
constexpr uint32_t HEAD_TAG_LEN = sizeof HEAD_TAG - 1;

constexpr char INVALID_ROBX[] = "Invalid robx value (%f).  Must be between 0.0 and 1.0\n";
constexpr char ROB_SUMMARY_NAME[] = "P_Q_S_invs_logs_md";

// prepare passes its address to apply_scorer_defaults. The pass stores its score through
// spamicity_location, and last, classify and summary read this variable.
double spamicity = 0.0;

struct text_deleter {
    void operator()(wordtext_t *t) const { wordtext_release(t); }
};

// open_wordlists is asked for update access in every run mode but plain
// classification, so only then may a lookup write a record back.
bool lists_writable() { return run_mode != 0 && run_mode != RM_CLASSIFY; }

// Avoids dividing by zero. robinson_token_prob caps counts at the total, so with a total of 0 the
// ratio becomes 0 / 1 = 0.
double message_total(uint32_t total) { return total == 0 ? 1.0 : static_cast<double>(total); }

void prepare() { rob_prepare(scorer_row('r'), &spamicity); }
double last() { return spamicity; }
int classify() { return classify_spam_cutoff(spamicity); }
void finish() {}

double combine(unsigned long n, double P, int Pexp, double Q, int Qexp) {
    if (n == 0) return robx;
    rob_results.n = n;
    rob_results.invs = std::log(P) + Pexp * ROB_LN2;
    rob_results.logs = std::log(Q) + Qexp * ROB_LN2;
    const double dn = static_cast<double>(n);
    rob_results.P = 1.0 - std::exp(rob_results.invs / dn);
    rob_results.Q = 1.0 - std::exp(rob_results.logs / dn);
    rob_results.spamicity = (1.0 + (rob_results.P - rob_results.Q) / (rob_results.P + rob_results.Q)) / 2.0;
    return rob_results.spamicity;
}

// Prints the variable spamicity instead of r.spamicity, because a pass that used no token leaves
// rob_results as it was.
void summary() {
    const rob_results_t &r = rob_results;
    if (Rtable) {
        printf("%-*s %5lu %9.6f %9.6f %9.6f %9.3f %9.3f %5.3f\n", 32, ROB_SUMMARY_NAME, r.n, r.P, r.Q, spamicity,
               r.invs, r.logs, min_dev);
    } else {
        printf("%-*s %5lu %9.6f %9.6f %9.6f\n", 32, ROB_SUMMARY_NAME, r.n, r.P, r.Q, spamicity);
        printf("%-*s %9.2e %9.2e %6.3f\n", 38, " ", robs, robx, min_dev);
    }
}

const parm_desc robinson_parms[] = {
    {"robx", CP_DOUBLE, &robx, nullptr},
    {"robs", CP_DOUBLE, &robs, nullptr},
    {"thresh_rtable", CP_DOUBLE, &thresh_rtable, nullptr},
    {nullptr, CP_BOOLEAN, nullptr, nullptr},
};

// Multiplies a product held as mantissa * 2^exponent by f.
void scale_product(double &product, int &exponent, double f) {
    product *= f;
    // Without this a long message would underflow to 0 and its logarithm would be minus infinity.
    // frexp leaves a mantissa from 0.5 up to but not including 1: a product of 2^-700 becomes 0.5,
    // and -699 is added to the exponent.
    if (product < PRODUCT_FLOOR) {
        int e = 0;
        product = std::frexp(product, &e);
        exponent += e;
    }
}

bool has_head_tag(const wordtext_t *token) {
    // The length test comes first so that memcmp stays inside a text shorter than the tag.
    return token->leng >= HEAD_TAG_LEN && memcmp(token->text, HEAD_TAG, HEAD_TAG_LEN) == 0;
}

// The -H combination: the counts of the untagged text are added to the entry.
void add_untagged_counts(const wordtext_t *token, token_entry_t *entry) {
    // Points into the token's own text without copying it, so it must not be released or outlive
    // the token.
    wordtext_t rest = {token->leng - HEAD_TAG_LEN, token->text + HEAD_TAG_LEN};
    token_entry_t untagged = {};
    fetch_token_counts(&rest, &untagged);
    entry->good += untagged.good;
    entry->bad += untagged.bad;
}

}  // namespace

void rob_prepare(const scorer_defaults_t *row, double *s) {
    apply_scorer_defaults(row, s);

    // Cleared before summing, so preparing again does not count the lists twice. The sum takes in
    // every list of the chain, also those a token lookup would stop at.
    spam_msg_total = 0;
    good_msg_total = 0;
    for (const wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        spam_msg_total += list->msgcount[IX_SPAM];
        good_msg_total += list->msgcount[IX_GOOD];
    }

    // A robs of 0 counts as unset. It must not stay 0, because robinson_token_prob divides by robs
    // alone when a token has no counts.
    if (std::fabs(robs) < EPSILON) robs = ROBS_DEFAULT;

    // A robx near 0 counts as unset. A stored spam count of 415000 gives 0.415; a failed read or a
    // zero count falls back to the default.
    if (std::fabs(robx) < EPSILON && default_wordlist != nullptr && default_wordlist->dsh != nullptr) {
        std::unique_ptr<wordtext_t, text_deleter> robx_token(wordtext_create(ROBX_TOKEN, 0));
        wordcounts_t val = {};
        int found = ds_read(default_wordlist->dsh, robx_token.get(), &val);
        if (found == 0 && val.count[IX_SPAM] != 0)
            robx = val.count[IX_SPAM] / ROBX_SCALE;
        else
            robx = ROBX_DEFAULT;
    }

    // Also catches a bad stored value: a .ROBX count of 2000000 would give 2.0.
    if (robx < 0.0 || robx > 1.0) {
        fprintf(stderr, INVALID_ROBX, robx);
        end_process(EX_ERROR);
    }
}

// Pulls the observed ratio f towards robx with the weight robs. With 100 messages of each kind,
// bad 8, good 2, robs 0.01 and robx 0.415, f is 0.08 / 0.10 = 0.8 and the result (0.00415 + 8) /
// 10.01, about 0.7996.
double robinson_token_prob(const token_entry_t *entry) {
    // A token can occur more often than there are messages; the cap keeps each ratio at 1 or
    // below.
    const uint32_t good = entry->good < good_msg_total ? entry->good : good_msg_total;
    const uint32_t bad = entry->bad < spam_msg_total ? entry->bad : spam_msg_total;
    const double n = static_cast<double>(bad) + static_cast<double>(good);
    double f = 0.0;
    if (n >= EPSILON) {
        const double bad_ratio = bad / message_total(spam_msg_total);
        const double good_ratio = good / message_total(good_msg_total);
        f = bad_ratio / (bad_ratio + good_ratio);
    }
    return (robs * robx + n * f) / (robs + n);
}

void fetch_token_counts(const wordtext_t *token, token_entry_t *entry) {
    int32_t highest = 0;
    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        // An ignore list ends the search; the lists behind it are not read either.
        if (list->ignore) break;
        // The search stops at the first list whose override is lower than one already passed,
        // whether or not the token was found. With overrides 2, 2, 1 the first two lists add up
        // and the third is not read.
        if (list->override < highest) break;
        highest = list->override;
        // Tested after the override is noted, so a list without a database still shuts out lower
        // ones behind it.
        if (list->dsh == nullptr) continue;

        wordcounts_t val = {};
        ds_read(list->dsh, token, &val);
        bool repaired = false;
        for (int slot = IX_SPAM; slot <= IX_GOOD; slot++) {
            if (static_cast<int32_t>(val.count[slot]) < 0) {
                val.count[slot] = 0;
                repaired = true;
            }
            if (val.count[slot] == 0) continue;
            if (list->slot_is_spam[slot])
                entry->bad += val.count[slot];
            else
                entry->good += val.count[slot];
            if (trace_at_least('r', 2)) {
                fprintf(dbgout, "%2d %2d ", entry->good, entry->bad);
                wordtext_print(token, 0, dbgout);
                fputc('\n', dbgout);
            }
        }
        // A run that opened its lists for reading cannot write; the damaged
        // value then simply counts as 0 and the file is left alone.
        if (repaired && lists_writable()) ds_write(list->dsh, token, &val);
    }
}

double rob_lookup_prob(const wordtext_t *token, token_entry_t *entry) {
    // fetch_token_counts adds to what the entry holds, so counts left from an earlier form must go
    // first.
    entry->good = 0;
    entry->bad = 0;
    fetch_token_counts(token, entry);
    if (combined_header_counts && has_head_tag(token)) add_untagged_counts(token, entry);
    return robinson_token_prob(entry);
}

double score_token(const wordtext_t *token, token_entry_t *entry) {
    double p;
    // An entry that already has counts is scored from them without a lookup. A null token has to
    // take this branch too, because the other one reads its text.
    if (entry->bad != 0 || entry->good != 0 || token == nullptr) {
        p = robinson_token_prob(entry);
    } else {
        fetch_token_counts(token, entry);
        if (combined_header_counts && has_head_tag(token)) {
            add_untagged_counts(token, entry);
            p = robinson_token_prob(entry);
        } else if (entry->bad != 0 || entry->good != 0 || !degen_enabled) {
            p = robinson_token_prob(entry);
        } else {
            // The forms tried are not degenerated in turn.
            degen_enabled = false;
            // The flag is restored on an exception as well; otherwise one failure would switch
            // degeneration off for later tokens.
            try {
                p = degenerate_token(token, entry);
            } catch (...) {
                degen_enabled = true;
                throw;
            }
            degen_enabled = true;
        }
    }
    // Must be stored before the recording below, which copies entry->prob.
    entry->prob = p;
    if (rob_stats_collected) stats_record_token(token, entry);
    return p;
}

double rob_compute_spamicity(token_table_t *table, FILE *) {
    if (trace_at_least('r', 3)) fprintf(dbgout, "### rob_compute_spamicity() begins\n");

    // Passthrough counts as one extra level, so verbosity 1 with passthrough already collects.
    rob_stats_collected = Rtable || verbose + (passthrough ? 1 : 0) >= 2;
    if (rob_stats_collected) stats_begin();
    if (verbose > 3) Rtable = true;

    if (trace_at_least('r', 3)) fprintf(dbgout, "min_dev: %f, robs: %f, robx: %f\n", min_dev, robs, robx);

    // Fixes the order of the multiplications, whose rounding depends on it, and the order in which
    // statistics are recorded.
    token_table_sort(table);
    double P = 1.0, Q = 1.0;
    int Pexp = 0, Qexp = 0;
    unsigned long n = 0, m = 0;
    for (token_node_t *node = token_table_first(table); node != nullptr; node = token_table_next(table)) {
        m += 1;
        const double p = score_token(node->text, node->entry);
        // Tokens too close to 0.5 are left out of the products. With min_dev 0.1, p = 0.55
        // deviates by 0.05 and is skipped, while p = 0.95 deviates by 0.45 and is used.
        if (std::fabs(0.5 - p) - min_dev >= EPSILON) {
            scale_product(P, Pexp, 1.0 - p);
            scale_product(Q, Qexp, p);
            n += 1;
        }
        if (trace_at_least('r', 4)) {
            fprintf(dbgout, "%3lu %3lu %f ", n, m, p);
            wordtext_print(node->text, 0, dbgout);
            fputc('\n', dbgout);
        }
    }

    const double s = scorer->combine_products(n, P, Pexp, Q, Qexp);
    // When no token was used, the statistics keep the 0 that stats_begin set.
    if (n != 0 && rob_stats_collected) stats_record_summary(n);

    if (trace_at_least('r', 3)) fprintf(dbgout, "### rob_compute_spamicity() ends\n");
    if (spamicity_location != nullptr) *spamicity_location = s;
    return s;
}

const scorer_t robinson_scorer = {"robinson", robinson_parms, prepare, rob_compute_spamicity, last,
                                  classify,   rob_report_tokens, finish, combine, summary};
