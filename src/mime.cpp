// MIME handling (minimal version: a single root part, no decoding).
#include "mime.h"

namespace {
mime_part_t root = {nullptr, 0, MIME_TEXT, MIME_7BIT, MIME_DISP_UNKNOWN, &root};
}

mime_part_t *mime_current() { return &root; }
bool mime_is_root(const mime_part_t *part) { return part == &root; }
void mime_reset() {}
void mime_pop_all() {}
void mime_push(mime_part_t *) {}
void mime_pop() {}
void mime_content(const unsigned char *, uint32_t) {}
void mime_boundary_set(const unsigned char *, uint32_t) {}
boundary_check check_boundary(const wordtext_t *) { return {false, 0, false}; }
bool got_mime_boundary(const wordtext_t *) { return false; }
uint32_t mime_decode(wordtext_t *line) { return line->leng; }
uint32_t qp_decode(wordtext_t *word) { return word->leng; }
uint32_t base64_decode(wordtext_t *word) { return word->leng; }
uint32_t uu_decode(wordtext_t *word) { return word->leng; }
uint32_t decode_encoded_words(unsigned char *, uint32_t leng) { return leng; }
