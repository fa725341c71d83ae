// Registration (minimal version: nothing is written).
#include "register.h"

const char *update_dir = nullptr;

void apply_registration(uint8_t, token_table_t *, uint32_t) {}
