// The Robinson scorer and the parts of it that the Fisher scorer shares: token
// probabilities, the shared scoring pass and the shared preparation.
#pragma once

#include <cstdio>

#include "scorer.h"

extern const scorer_t robinson_scorer;

// Shared by Robinson and Fisher.
void rob_prepare(const scorer_defaults_t *row, double *spamicity);
double rob_compute_spamicity(token_table_t *table, FILE *trace);
double score_token(const wordtext_t *token, token_entry_t *entry);
void fetch_token_counts(const wordtext_t *token, token_entry_t *entry);
double robinson_token_prob(const token_entry_t *entry);
// Whether the shared pass collected statistics for the last message.
extern bool rob_stats_collected;
