// The Fisher scorer (the default): chi-square combination of the shared products.
#pragma once

#include "scorer.h"

extern const scorer_t fisher_scorer;

// Probability that a chi-square variable with df degrees of freedom exceeds x.
double chi2_upper_tail(double x, double df);
