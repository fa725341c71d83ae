// Text blocks (minimal version).
#include "textblock.h"

textblock_t *textblocks = nullptr;

void textblock_init() {}
void textblock_add(const unsigned char *, uint32_t) {}
void textblock_free() {}
textblock_accounting textblock_counters() { return {0, 0, 0}; }
