// Registration: adding a message's tokens and message count to the wordlists,
// or taking them away (-s, -n, -S, -N, and -u by the verdict).
#pragma once

#include <cstdint>

#include "wordhash.h"

extern const char *update_dir;  // configuration key "update_dir"

void apply_registration(uint8_t actions, token_table_t *table, uint32_t message_count);
