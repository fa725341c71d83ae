// MIME part stack, transfer decoders and RFC 2047 encoded words.
//
// The stack (100 parts, process-wide) holds the parts enclosing the current
// line; mime_reset, at the start of every message, leaves only the root (type
// text, encoding 7BIT), and mime_pop_all empties it at the end of a command run.
// A push onto a full stack and a pop of an empty one are reported on standard
// error and skipped. Unknown type, encoding and disposition values leave the
// field 0 (warned about with debug letter m).
//
// The decoders work in place on a line: they never read or write outside its
// leng bytes, never produce more bytes than they read, and put a NUL behind the
// result only when it is shorter than the line. They return the new length and
// leave the line's leng as it was. Malformed input is decoded as far as it makes
// sense and never fails.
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

// The top of the stack. Never null: with an empty stack (before the first
// message, after mime_pop_all) it is a detached text/7BIT part.
mime_part_t *mime_current();
bool mime_is_root(const mime_part_t *part);
int mime_stackp();  // index of the top part, -1 when the stack is empty

void mime_reset();
void mime_pop_all();
// A null parent is allowed only for the root (empty stack); otherwise the
// process ends with status 3.
void mime_push(mime_part_t *parent);
void mime_pop();
// A scanner match "Content-Type: ...", "Content-Transfer-Encoding: ..." or
// "Content-Disposition: ..." sets that field of the current part.
void mime_content(const unsigned char *text, uint32_t leng);
// A scanner match "boundary=..." replaces the current part's boundary.
void mime_boundary_set(const unsigned char *text, uint32_t leng);

struct boundary_check {
    bool found;
    int depth;     // stack index of the multipart that owns the boundary (-1 if none)
    bool closing;  // the line ends in "--"
};
// Whether a line ("--" boundary ["--"], trailing CR/LF ignored) is the boundary
// of an enclosing part; changes nothing.
boundary_check check_boundary(const wordtext_t *line);
// As check_boundary, and opens or closes parts accordingly; true for a boundary.
// The lexer driver and the scanner both offer each boundary line: the second
// call replaces the part the first one opened, so the pair leaves one new part.
bool got_mime_boundary(const wordtext_t *line);

// Decodes the line in place by the current part's encoding; returns the new length.
uint32_t mime_decode(wordtext_t *line);
uint32_t qp_decode(wordtext_t *word);
uint32_t base64_decode(wordtext_t *word);
uint32_t uu_decode(wordtext_t *word);
// Decodes the encoded words of a scanner match in place; returns the new length.
uint32_t decode_encoded_words(unsigned char *text, uint32_t leng);
