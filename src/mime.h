// MIME part stack, transfer decoders and RFC 2047 encoded words.
//
// The stack (100 parts) holds the parts enclosing the current line; mime_reset
// leaves only the root (type text, encoding 7BIT). The decoders work in place on
// a line and never read or write outside it.
#pragma once

#include <cstdint>

#include "records.h"

enum mime_type : uint8_t {
    MIME_TYPE_UNKNOWN = 0,
    MIME_MULTIPART = 1,
    MIME_MESSAGE = 2,
    MIME_TEXT = 3,
    MIME_TEXT_PLAIN = 4,
    MIME_TEXT_HTML = 5,
    MIME_APPLICATION = 6,
    MIME_IMAGE = 7,
};

enum mime_encoding : uint8_t {
    MIME_ENC_UNKNOWN = 0,
    MIME_7BIT = 1,
    MIME_8BIT = 2,
    MIME_BINARY = 3,
    MIME_QP = 4,
    MIME_BASE64 = 5,
    MIME_UUENCODE = 6,
};

enum mime_disposition : uint8_t { MIME_DISP_UNKNOWN = 0, MIME_ATTACHMENT = 1, MIME_INLINE = 2 };

struct mime_part_t {
    char *boundary;  // without the leading "--"; owned
    uint32_t boundary_len;
    mime_type type;
    mime_encoding encoding;
    mime_disposition disposition;
    mime_part_t *parent;  // the root is its own parent
};

mime_part_t *mime_current();  // the top of the stack (never none during a message)
bool mime_is_root(const mime_part_t *part);

void mime_reset();
void mime_pop_all();
void mime_push(mime_part_t *parent);
void mime_pop();
void mime_content(const unsigned char *text, uint32_t leng);
void mime_boundary_set(const unsigned char *text, uint32_t leng);

struct boundary_check {
    bool found;
    int depth;
    bool closing;
};
boundary_check check_boundary(const wordtext_t *line);
bool got_mime_boundary(const wordtext_t *line);

// Decodes the line in place by the current part's encoding; returns the new length.
uint32_t mime_decode(wordtext_t *line);
uint32_t qp_decode(wordtext_t *word);
uint32_t base64_decode(wordtext_t *word);
uint32_t uu_decode(wordtext_t *word);
// Decodes the encoded words of a scanner match in place; returns the new length.
uint32_t decode_encoded_words(unsigned char *text, uint32_t leng);
