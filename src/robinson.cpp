// The Robinson scorer (minimal version: every message scores robx).
#include "robinson.h"

bool rob_stats_collected = false;

namespace {
double spamicity = 0;
void prepare() { rob_prepare(scorer_row('r'), &spamicity); }
double last() { return spamicity; }
int classify() { return classify_spam_cutoff(spamicity); }
void report(FILE *) {}
void finish() {}
double combine(unsigned long, double, int, double, int) { return robx; }
void summary() {}
}  // namespace

void rob_prepare(const scorer_defaults_t *row, double *s) {
    apply_scorer_defaults(row, s);
    if (robx < EPSILON) robx = 0.415;
    if (robs < EPSILON) robs = 0.01;
}
double rob_compute_spamicity(token_table_t *, FILE *) { return *spamicity_location = scorer->combine_products(0, 1, 0, 1, 0); }
double score_token(const wordtext_t *, token_entry_t *) { return robx; }
void fetch_token_counts(const wordtext_t *, token_entry_t *) {}
double robinson_token_prob(const token_entry_t *) { return robx; }

const scorer_t robinson_scorer = {"robinson", nullptr, prepare, rob_compute_spamicity, last, classify,
                                  report,     finish,  combine, summary};
