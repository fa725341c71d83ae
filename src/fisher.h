// The Fisher scorer (the default): each of the two products of the shared pass
// becomes a chi-square statistic whose upper tail gives P and Q; S = (1 + Q - P) / 2.
//
// State: the results of the last pass that used tokens (n, invs, logs, P, Q) and
// the last spamicity. Tail probabilities below the epsilon are flushed to 0, and
// the tail of a statistic too large for the library's evaluation is 0, so S stays
// within [0, 1] for messages of any length; library errors never end the process.
#pragma once

#include "scorer.h"

extern const scorer_t fisher_scorer;

// Probability that a chi-square variable with df degrees of freedom exceeds x:
// 1 when x <= 0, else the regularized upper incomplete gamma function at
// (df / 2, x / 2); 0 where that underflows or cannot be evaluated beyond the mean.
double chi2_upper_tail(double x, double df);

// The results Fisher keeps after each pass.
struct fisher_results_t {
    unsigned long n;  // tokens used
    double invs;      // ln of the product of (1 - p)
    double logs;      // ln of the product of p
    double P, Q;      // chi-square upper tails
    double spamicity;
};
extern fisher_results_t fisher_results;
