// The Graham scorer (minimal version: every message scores 0.5).
#include "graham.h"

namespace {
double spamicity = 0;
void prepare() { apply_scorer_defaults(scorer_row('g'), &spamicity); }
double score(token_table_t *, FILE *) { return spamicity = 0.5; }
double last() { return spamicity; }
int classify() { return classify_spam_cutoff(spamicity); }
void report(FILE *) {}
void finish() {}
}  // namespace

const scorer_t graham_scorer = {"graham", nullptr, prepare, score, last, classify, report, finish, nullptr, nullptr};
