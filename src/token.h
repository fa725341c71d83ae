// get_token: the tokenizer's entry point and the post-processing of matches.
//
// It runs the current lexer until a match is worth returning, prefixes header
// tags, cuts header field names, rewrites numbered bounce addresses, expands IPv4
// addresses with block_on_subnets, drops tokens over 30 bytes and untagged tokens
// of non-text parts, strips trailing blanks and colon, and case-folds. The tag
// tokens live until token_release at the end of a command run.
#pragma once

#include "records.h"

extern wordtext_t *current_token;  // valid until the next get_token

// Longer matches (with their tag) are never returned as tokens.
inline constexpr uint32_t MAX_TOKEN_LEN = 30;

// Settings (configuration and -P).
extern bool header_line_markup;
extern bool block_on_subnets;

int get_token();
void token_init();
void token_release();
void set_tag(const char *field);
void clear_tag();
