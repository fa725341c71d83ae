// Token degeneration: simpler forms of a token found in no wordlist.
#pragma once

#include "records.h"

extern bool degen_enabled;      // -P d / D
extern bool degen_first_match;  // -P f / F

double degenerate_token(const wordtext_t *token, token_entry_t *entry);
