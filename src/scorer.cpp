// The method table, scorer selection, the common part of prepare and the
// status rules.
#include "scorer.h"

#include <cmath>

#include "fisher.h"
#include "graham.h"
#include "robinson.h"
#include "wordlists.h"
#include "xmem.h"

// Keeps the current scoring method and its settings in process-wide globals and turns a score into
// a status. choose_scorer records only the letter and the scorer pointer; the numbers follow when
// apply_scorer_defaults copies a table row into settings still at zero, so configured values must
// be stored before it runs. The classify functions then compare a score with the resulting
// cutoffs.
const scorer_t *scorer = &fisher_scorer;

double min_dev = 0, robs = 0, robx = 0, spam_cutoff = 0, ham_cutoff = 0;
double thresh_stats = 0, thresh_rtable = 0;
int thresh_index = 0;
bool binary_mode = false, ternary_mode = false;
uint32_t spam_msg_total = 0, good_msg_total = 0;
double *spamicity_location = nullptr;

char algorithm_letter = 'f';
bool scorer_chosen_cmdline = false;

namespace {

const scorer_defaults_t method_table[] = {
    {'f', &fisher_scorer, 0.1, 0.95, 1, 1.0},
    {'r', &robinson_scorer, 0.0, 0.54, 1, 1.0},
    {'g', &graham_scorer, 0.4, 0.9, 4, 2.0},
};

}  // namespace

const scorer_defaults_t *scorer_row(char letter) {
    for (const auto &row : method_table)
        if (row.letter == letter) return &row;
    return nullptr;
}

bool choose_scorer(char letter, bool from_cmdline) {
    // This test precedes the lookup, so a later letter from elsewhere is ignored yet reported as
    // success, even an unsupported one.
    if (scorer_chosen_cmdline && !from_cmdline) return true;
    const scorer_defaults_t *row = scorer_row(letter);
    if (row == nullptr) {
        print_error(__FILE__, __LINE__, "Algorithm '%c' not supported.\n", letter);
        return false;
    }
    if (from_cmdline) scorer_chosen_cmdline = true;
    algorithm_letter = letter;
    scorer = row->scorer;
    return true;
}

void apply_scorer_defaults(const scorer_defaults_t *row, double *spamicity) {
    occurrence_cap = row->occurrence_cap;
    spamicity_location = spamicity;
    // Zero means unset: with Graham's row a min_dev of 0 becomes 0.4, while 0.2 stays.
    if (std::fabs(min_dev) < EPSILON) min_dev = row->min_dev;
    if (spam_cutoff < EPSILON) spam_cutoff = row->spam_cutoff;
    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) list->weight[IX_GOOD] = row->good_weight;
}

int classify_spam_cutoff(double spamicity) { return spamicity < spam_cutoff ? RC_HAM : RC_SPAM; }

// With cutoffs 0.95 and 0.1, a score of 0.95 is spam, 0.5 unsure and exactly 0.1 ham.
int classify_fisher(double spamicity) {
    if (spamicity >= spam_cutoff) return RC_SPAM;
    if (binary_mode || ham_cutoff < EPSILON) return RC_HAM;
    return spamicity > ham_cutoff ? RC_UNSURE : RC_HAM;
}
