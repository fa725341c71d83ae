// Registration: adding a message's tokens and message count to the wordlists,
// or taking them away (-s, -n, -S, -N, and -u by the verdict).
//
// apply_registration adds each token's occurrence count to one count slot of its
// record in default_wordlist and/or subtracts it from the other slot (never below
// 0), and changes the message counts of every open list of the chain the same
// way, flushing each list. With `update_dir` configured, the wordlist of that
// directory becomes the default list first and is opened for writing at once; it
// stays open until the run closes the chain. The run-mode byte carries the
// actions for the duration of the call (the storage layer picks the files of a
// separate pair by them). The letters and counts of the last registration go to
// the result formats. No state of its own beyond the `update_dir` setting.
//
// Failures: an unusable update directory, a list that cannot be opened, or no
// wordlist to write tokens into ends the process with status 3.
#pragma once

#include <cstdint>

#include "wordhash.h"

extern const char *update_dir;  // configuration key "update_dir"

void apply_registration(uint8_t actions, token_table_t *table, uint32_t message_count);
