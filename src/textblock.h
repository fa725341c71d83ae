// Text blocks: lists of copied lines, used as the passthrough store.
//
// Exactly one block exists while a message is passed through; textblock_init
// makes it the current store (releasing a block still current), textblock_add
// appends to it (nothing without a current block), textblock_free releases it.
// The byte accounting (current, highest, total: the block record, each node
// record and each line's length) lives for the whole process, is never reset,
// and is shown only in traces (debug letter t).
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
