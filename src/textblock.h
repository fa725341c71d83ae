// Text blocks: lists of copied lines, used as the passthrough store.
//
// Exactly one block exists while a message is passed through; textblock_init
// makes it the current store. The byte accounting (current, highest, total) lives
// for the whole process and is shown only in traces (debug letter t).
#pragma once

#include <cstdint>

#include "records.h"

extern textblock_t *textblocks;  // the current passthrough store, or none

void textblock_init();
void textblock_add(const unsigned char *bytes, uint32_t length);
void textblock_free();

// Accounting counters (bytes): current, highest and total ever added.
struct textblock_accounting {
    unsigned long cur, max, tot;
};
textblock_accounting textblock_counters();
