// The Fisher scorer (minimal version: every message scores robx).
#include "fisher.h"

#include "robinson.h"

namespace {
double spamicity = 0;
void prepare() { rob_prepare(scorer_row('f'), &spamicity); }
double last() { return spamicity; }
int classify() { return classify_fisher(spamicity); }
void report(FILE *) {}
void finish() {}
double combine(unsigned long, double, int, double, int) { return robx; }
void summary() {}
}  // namespace

double chi2_upper_tail(double, double) { return 1.0; }

const scorer_t fisher_scorer = {"fisher", nullptr, prepare, rob_compute_spamicity, last, classify,
                                report,   finish,  combine, summary};
