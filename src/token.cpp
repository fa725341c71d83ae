// get_token (minimal version: every message is empty).
#include "token.h"

wordtext_t *current_token = nullptr;
bool header_line_markup = true;
bool block_on_subnets = false;

int get_token() { return TC_END; }
void token_init() {}
void token_release() {}
void set_tag(const char *) {}
void clear_tag() {}
