// Token degeneration (minimal version: off).
#include "degen.h"

#include "scorer.h"

bool degen_enabled = false;
bool degen_first_match = true;

double degenerate_token(const wordtext_t *, token_entry_t *) { return robx; }
