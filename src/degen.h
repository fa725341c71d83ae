// Token degeneration: the Robinson and Fisher scorers try simpler forms of a
// token found in no wordlist (tag removed, letters lowered, trailing "!" runs
// shortened) and take the probability of a known form.
//
// Settings (process-wide, options -P d/D and f/F): degeneration on or off, and
// first-match mode, which stops at the first form whose probability is more
// than DEGEN_MATCH_DISTANCE from 0.5; without it the most extreme form wins.
// Nothing else persists between calls.
#pragma once

#include "records.h"

extern bool degen_enabled;      // -P d / D
extern bool degen_first_match;  // -P f / F

// The distance of the default robx from 0.5, as the double 0.5 - 0.415.
inline constexpr double DEGEN_MATCH_DISTANCE = 0.5 - 0.415;

// The probability of the most extreme (or, in first-match mode, the first
// matching) form; 0.5 when no form is tried. The entry's counts end up as those
// of the last form looked up. The caller switches degeneration off meanwhile.
double degenerate_token(const wordtext_t *token, token_entry_t *entry);
// Scores one form with the entry's counts cleared; returns its probability if
// it is farther from 0.5 than best, else best.
double try_form(const wordtext_t *form, token_entry_t *entry, double best);
