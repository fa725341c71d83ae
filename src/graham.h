// The Graham scorer: the 15 tokens farthest from 0.5 and their naive combination.
//
// State: the extremes table (process-wide), reset at the start of every scored
// message to 15 empty entries of probability 0.5; after a message scored at a
// verbosity above 0 it is left sorted by probability, the order thresh_index
// counts in. The table owns copies of the texts it holds. Token probabilities
// come from the per-list count ratios of the chain; lists without an open
// database are passed over. The scorer ignores min_dev, robs and robx.
#pragma once

#include <cstdio>

#include "scorer.h"

extern const scorer_t graham_scorer;

inline constexpr int GRAHAM_EXTREMES = 15;

struct graham_extreme_t {
    wordtext_t *text;  // own copy, or the shared empty text
    double prob;
};
struct graham_extremes_t {
    graham_extreme_t entry[GRAHAM_EXTREMES];
};
extern graham_extremes_t graham_extremes;

// Gives every entry an empty text and probability 0.5 (releasing held texts).
void graham_reset(graham_extremes_t *ext);
// The token's probability: 0.4 when its weighted count is below 5, 0.5 when it
// is found in a list marked ignore, else the spam share clamped to [0.01, 0.99].
double graham_token_prob(const wordtext_t *token);
// Offers the token: it fills an empty entry or replaces the least extreme one
// (the first of equals) that it is more extreme than; otherwise it is not kept.
void graham_offer(graham_extremes_t *ext, const wordtext_t *token, double prob);
// The spamicity of the table; with a trace stream and verbosity above 1 the
// table is also printed to it. At a verbosity above 0 it sorts the table first.
double graham_combine(graham_extremes_t *ext, FILE *trace);
