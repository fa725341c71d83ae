// Verbose statistics (minimal version: nothing is collected).
#include "rstats.h"

bool stats_in_header = true;
const char *stats_prefix = "  ";

void stats_begin() {}
void stats_record_token(const wordtext_t *, const token_entry_t *) {}
void stats_record_summary(unsigned long) {}
void stats_clear() {}
void stats_print() {}
void rob_report_tokens(FILE *) {}
