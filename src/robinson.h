// The Robinson scorer and the parts of it that the Fisher scorer shares: token
// probabilities, the shared scoring pass and the shared preparation.
//
// State: the results of the last pass that used tokens (n, ln of the two
// products, P', Q') and the last spamicity, kept for last_score, the summary
// line and the statistics; a message in which no token was used changes only
// the spamicity (to robx). rob_stats_collected tells whether the last pass
// collected statistics.
//
// Token lookups walk the chain of open wordlists; a list without an open
// database is passed over. A stored count that is negative (as a signed 32-bit
// value) counts as 0; it is written back as 0 only in runs that opened their
// wordlists for update, so a plain classification never writes.
#pragma once

#include <cstdio>

#include "scorer.h"

extern const scorer_t robinson_scorer;

// Shared by Robinson and Fisher.

// The preparation: method defaults, message totals of the chain, robs, robx
// (from ".ROBX" when unset). An robx outside [0, 1] ends the process (status 3).
void rob_prepare(const scorer_defaults_t *row, double *spamicity);
// Scores the message (sorting its table) and returns the current scorer's
// combination of the products; the trace stream is not used.
double rob_compute_spamicity(token_table_t *table, FILE *trace);
// The token's probability, stored in entry->prob and recorded for statistics.
double score_token(const wordtext_t *token, token_entry_t *entry);
// Adds the token's counts from the chain (override, ignore) to the entry.
void fetch_token_counts(const wordtext_t *token, token_entry_t *entry);
// The smoothed probability of the entry's counts (robx for no counts).
double robinson_token_prob(const token_entry_t *entry);
// Scores a token as score_token does one without counts but never degenerates
// it: clears the entry's counts, looks them up (with -H combination) and
// returns robinson_token_prob. Used by token degeneration for each form.
double rob_lookup_prob(const wordtext_t *token, token_entry_t *entry);

// Whether the shared pass collected statistics for the last message.
extern bool rob_stats_collected;

// The results Robinson keeps after each pass.
struct rob_results_t {
    unsigned long n;  // tokens used
    double invs;      // ln of the product of (1 - p)
    double logs;      // ln of the product of p
    double P, Q;      // 1 - geometric means
    double spamicity;
};
extern rob_results_t rob_results;
