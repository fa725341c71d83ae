// The Graham scorer: token probabilities from count ratios with good counts
// weighing double, the extremes table, and the naive Bayes combination.
#include "graham.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "datastore.h"
#include "debug.h"
#include "rstats.h"
#include "vexoconfig.h"
#include "wordlists.h"

// Rates a message by its most telling tokens. score clears the extremes table, gives each token a
// probability from the word lists, and offers it to the table, which keeps those farthest from
// 0.5. graham_combine then multiplies the kept probabilities into one spamicity, which last and
// classify read. The table outlives the pass, so report can combine it again to print the details;
// each entry owns its copy of the token text until it is replaced or reset.
graham_extremes_t graham_extremes = {};

namespace {

constexpr int MIN_WEIGHTED_COUNT = 5;
constexpr double RARE_TOKEN_PROB = 0.4;
constexpr double PROB_MIN = 0.01;
constexpr double PROB_MAX = 0.99;
constexpr double NEUTRAL_PROB = 0.5;
// Shown width of a token in the offer trace.
constexpr int TRACE_TOKEN_WIDTH = 20;

unsigned char empty_bytes[1] = {0};
// Shared placeholder for entries without a token. It is static, so release_text must not pass it
// to wordtext_release.
wordtext_t empty_text = {0, empty_bytes};

double spamicity = 0.0;

void release_text(graham_extreme_t &e) {
    if (e.text != nullptr && e.text != &empty_text) wordtext_release(e.text);
    e.text = &empty_text;
}

// Entries that were never reset hold no text; they read as empty.
const wordtext_t *text_of(const graham_extreme_t &e) { return e.text != nullptr ? e.text : &empty_text; }
bool is_empty(const graham_extreme_t &e) { return text_of(e)->leng == 0; }

void prepare() { apply_scorer_defaults(scorer_row('g'), &spamicity); }

double score(token_table_t *table, FILE *trace) {
    graham_reset(&graham_extremes);
    token_table_sort(table);
    for (token_node_t *node = token_table_first(table); node != nullptr; node = token_table_next(table)) {
        const double p = graham_token_prob(node->text);
        // Stored in the entry as well, so the probability stays with the token even if the table
        // rejects it.
        node->entry->prob = p;
        graham_offer(&graham_extremes, node->text, p);
    }
    spamicity = graham_combine(&graham_extremes, trace);
    return spamicity;
}

double last() { return spamicity; }
int classify() { return classify_spam_cutoff(spamicity); }
void finish() {}

void report(FILE *fp) {
    // Negative indexes count from the end: -1 is the last entry.
    int k = thresh_index < 0 ? thresh_index + GRAHAM_EXTREMES : thresh_index;
    // An index outside the table names its nearest end.
    k = std::clamp(k, 0, GRAHAM_EXTREMES - 1);
    if (!force && graham_extremes.entry[k].prob < thresh_stats) return;
    graham_combine(&graham_extremes, fp);
}

const parm_desc graham_parms[] = {
    {"thresh_index", CP_INTEGER, &thresh_index, nullptr},
    {nullptr, CP_BOOLEAN, nullptr, nullptr},
};

}  // namespace

void graham_reset(graham_extremes_t *ext) {
    for (graham_extreme_t &e : ext->entry) {
        release_text(e);
        e.prob = NEUTRAL_PROB;
    }
}

// Sums weighted count shares over the lists. With weights 1 and 2, 4 spam hits in 50 messages and
// 1 good hit in 100 give shares of 0.08 and 0.02, a weighted count of 6 and the result 0.8.
double graham_token_prob(const wordtext_t *token) {
    double good_sum = 0.0, spam_sum = 0.0;
    long long weighted = 0;
    int32_t highest = 0;
    for (const wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        // Once a list has the token, those with a lower override no longer count. Because this
        // stops the walk, lists must be linked with higher overrides first.
        if (list->override < highest) break;
        if (list->dsh == nullptr) continue;
        wordcounts_t val = {};
        ds_read(list->dsh, token, &val);
        if (val.count[IX_SPAM] == 0 && val.count[IX_GOOD] == 0) continue;
        // A hit in an ignore list overrules counts already summed from earlier lists.
        if (list->ignore) return NEUTRAL_PROB;
        highest = list->override;
        for (int slot = IX_SPAM; slot <= IX_GOOD; slot++) {
            const double c = val.count[slot];
            const double w = list->weight[slot];
            const uint32_t m = list->msgcount[slot];
            weighted = static_cast<long long>(static_cast<double>(weighted) + c * w);
            double v = 0.0;
            // The share is capped at 1, and a list with hits but no message count gives the full
            // 1, avoiding a division by zero.
            if (c > 0.0) v = m == 0 ? 1.0 : std::min(1.0, w * c / m);
            if (list->slot_is_spam[slot])
                spam_sum += v;
            else
                good_sum += v;
        }
    }
    if (weighted < MIN_WEIGHTED_COUNT) return RARE_TOKEN_PROB;
    // Only lists configured with weights of 0 or below can leave no evidence here.
    if (!(spam_sum + good_sum > 0.0)) return RARE_TOKEN_PROB;
    // The clamp keeps a token seen on one side only from giving 0 or 1, which would zero one
    // product in graham_combine whatever the other tokens say.
    return std::clamp(spam_sum / (spam_sum + good_sum), PROB_MIN, PROB_MAX);
}

void graham_offer(graham_extremes_t *ext, const wordtext_t *token, double prob) {
    const double dev = std::fabs(prob - NEUTRAL_PROB);
    int target = -1;
    // Above the largest possible deviation, 0.5, so the first entry that the token beats becomes a
    // candidate.
    double smallest = 1.0;
    for (int i = 0; i < GRAHAM_EXTREMES; i++) {
        const graham_extreme_t &e = ext->entry[i];
        if (is_empty(e)) {
            target = i;
            break;
        }
        const double edev = std::fabs(e.prob - NEUTRAL_PROB);
        // Picks the least extreme of the entries that the token beats by more than EPSILON. On a
        // tie the entry already there stays.
        if (dev - edev > EPSILON && smallest - edev > EPSILON) {
            target = i;
            smallest = edev;
        }
    }
    if (target < 0) return;

    graham_extreme_t &e = ext->entry[target];
    // Traced before the overwrite, since the line also shows the entry being replaced.
    if (verbose >= 3) {
        fprintf(dbgout, "#  %2d  %f  %f  ", target, dev, prob);
        wordtext_print(token, TRACE_TOKEN_WIDTH, dbgout);
        fprintf(dbgout, "   %f  %f  ", std::fabs(e.prob - NEUTRAL_PROB), e.prob);
        fwrite(text_of(e)->text, 1, std::min<uint32_t>(text_of(e)->leng, TRACE_TOKEN_WIDTH), dbgout);
        fputc('\n', dbgout);
    }
    e.prob = prob;
    // Must come before the assignment: it frees the old copy and points text at the placeholder,
    // so afterwards it would release the new copy.
    release_text(e);
    e.text = wordtext_copy(token);
}

double graham_combine(graham_extremes_t *ext, FILE *trace) {
    // Sorts by probability, then by text, so traces list tokens in a repeatable order. With
    // verbosity 0 the entries stay in slot order.
    if (verbose != 0) {
        std::stable_sort(std::begin(ext->entry), std::end(ext->entry),
                         [](const graham_extreme_t &a, const graham_extreme_t &b) {
                             if (a.prob != b.prob) return a.prob < b.prob;
                             return wordtext_compare(text_of(a), text_of(b)) < 0;
                         });
    }
    double P = 1.0, Q = 1.0, s = 0.0;
    for (const graham_extreme_t &e : ext->entry) {
        const double p = e.prob;
        // Entries never reset hold 0 and are skipped, as they would zero P. Reset but unused ones
        // hold 0.5, which halves both products and leaves their ratio unchanged.
        if (std::fabs(p) < EPSILON) continue;
        P *= p;
        Q *= 1.0 - p;
        // Probabilities 0.9 and 0.8 give P = 0.72 and Q = 0.02, so s is about 0.973.
        s = P / (P + Q);
        if (trace == nullptr || verbose <= 1) continue;
        fprintf(trace, "%s%f  ", stats_prefix, p);
        if (verbose == 3) fprintf(trace, "%f  ", s);
        if (verbose >= 4) fprintf(trace, "%f  %f  %8.5e  ", P, Q, s);
        wordtext_print(text_of(e), 0, trace);
        fputc('\n', trace);
    }
    return s;
}

const scorer_t graham_scorer = {"graham", graham_parms, prepare, score, last, classify, report, finish, nullptr,
                                nullptr};
