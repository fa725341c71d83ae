// Verbose statistics of the Robinson and Fisher scorers: collected during the
// scoring pass and printed after the result line as a histogram of the token
// probabilities (verbosity 2) or a table of every token (verbosity 3, -R),
// followed by the scorer's summary line. Everything prints to standard output.
//
// State: the list of records of the message being scored (own copies of the
// texts, in the order the tokens were scored), their count, and n, the tokens
// used by the last pass. stats_begin starts a fresh list; stats_clear frees it
// after each message. stats_prefix and stats_in_header are settings: the options
// module sets stats_prefix once per run from stats_in_header.
#pragma once

#include <cstdio>

#include "records.h"

extern bool stats_in_header;      // configuration key, default true
extern const char *stats_prefix;  // "  " with stats_in_header, else "# "

// One token scored while statistics were collected.
struct token_stat_t {
    token_stat_t *next;
    wordtext_t *token;  // own copy
    uint32_t good;
    uint32_t bad;
    double prob;
};

// Frees any old list and starts an empty one; n becomes 0.
void stats_begin();
// Appends a record of the entry's counts and probability; nothing for no text.
void stats_record_token(const wordtext_t *token, const token_entry_t *entry);
void stats_record_summary(unsigned long n);
void stats_clear();
// The histogram (verbosity 2) or the token table (verbosity 3 or -R).
void stats_print();
// The printouts themselves, on records sorted by probability.
void stats_histogram(unsigned long n, token_stat_t *const *records, size_t count);
void stats_token_table(token_stat_t *const *records, size_t count);
// The report_tokens operation of Robinson and Fisher: prints unless the message
// is below both thresholds and not unsure (-F, -R and verbosity 3 always print).
void rob_report_tokens(FILE *fp);
