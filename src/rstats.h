// Verbose statistics: collected during the Robinson/Fisher pass and printed as a
// histogram (verbosity 2) or a token table (verbosity 3, -R) after the result line.
#pragma once

#include <cstdio>

#include "records.h"

extern bool stats_in_header;     // configuration key, default true
extern const char *stats_prefix; // "  " with stats_in_header, else "# "

void stats_begin();
void stats_record_token(const wordtext_t *token, const token_entry_t *entry);
void stats_record_summary(unsigned long n);
void stats_clear();
void stats_print();
// The report_tokens operation of Robinson and Fisher.
void rob_report_tokens(FILE *fp);
