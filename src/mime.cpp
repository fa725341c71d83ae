// MIME handling: the stack of parts enclosing the current line, the header
// fields that describe a part, boundary lines, the transfer decoders and
// RFC 2047 encoded words.
//
// Owns mime_stack and stackp (process-wide; reset per message by mime_reset,
// emptied per command run by mime_pop_all). Parents are pointers into the
// stack array, which never moves. Traces use debug letter m (mime_type also l,
// encoded words l); warnings about unknown field values go to standard error
// with letter m at verbosity 1 or more. The stack overflow, underflow and
// missing-parent messages are written to standard error unconditionally.
#include "mime.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "charset.h"
#include "debug.h"
#include "exit_status.h"
#include "xmem.h"

namespace {

constexpr int MIME_STACK_MAX = 100;

constexpr const char *MSG_OVERFLOW = "Attempt to overflow mime stack\n";
constexpr const char *MSG_UNDERFLOW = "Attempt to underflow mime stack\n";
constexpr const char *MSG_NO_PARENT = "**mime_push: expecting non-null parent\n";

mime_part_t mime_stack[MIME_STACK_MAX];
int stackp = -1;

// What mime_current answers while no message is being read.
mime_part_t detached_part;

struct type_row {
    const char *prefix;
    mime_type code;
};
// First matching prefix wins, so the more specific text types come first.
constexpr type_row type_table[] = {
    {"text/html", MIME_TEXT_HTML}, {"text/plain", MIME_TEXT_PLAIN}, {"text", MIME_TEXT},
    {"application/", MIME_APPLICATION}, {"image/", MIME_IMAGE}, {"message/", MIME_MESSAGE},
    {"multipart/", MIME_MULTIPART},
};

struct encoding_row {
    const char *name;
    mime_encoding code;
};
constexpr encoding_row encoding_table[] = {
    {"7BIT", MIME_7BIT}, {"8BIT", MIME_8BIT}, {"BINARY", MIME_BINARY},
    {"QUOTED-PRINTABLE", MIME_QP}, {"BASE64", MIME_BASE64}, {"X-UUENCODE", MIME_UUENCODE},
};

struct disposition_row {
    const char *name;
    mime_disposition code;
};
constexpr disposition_row disposition_table[] = {{"attachment", MIME_ATTACHMENT}, {"inline", MIME_INLINE}};

// Offsets of the values behind the field names that mime_content handles.
constexpr uint32_t TYPE_OFFSET = 13;        // "Content-Type:"
constexpr uint32_t ENCODING_OFFSET = 26;    // "Content-Transfer-Encoding:"
constexpr uint32_t DISPOSITION_OFFSET = 20; // "Content-Disposition:"
constexpr uint32_t BOUNDARY_OFFSET = 9;     // "boundary="

constexpr size_t CHARSET_NAME_MAX = 63;  // longest charset name of an encoded word used

unsigned char lower_ascii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Case-blind: does s (n bytes) begin with the NUL-terminated prefix?
bool starts_with_nocase(const unsigned char *s, size_t n, const char *prefix) {
    size_t k = strlen(prefix);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
        if (lower_ascii(s[i]) != lower_ascii(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
}

bool equals_nocase(const std::string &s, const char *name) {
    return s.size() == strlen(name) &&
           starts_with_nocase(reinterpret_cast<const unsigned char *>(s.data()), s.size(), name);
}

// The value of a field starting at `offset`: blanks skipped, then either a
// double-quoted string (to the next quote or the end) or a run of non-blanks.
// False when nothing is left there.
bool field_value(const unsigned char *text, uint32_t leng, uint32_t offset, std::string *value) {
    uint32_t i = offset;
    while (i < leng && is_blank(text[i])) ++i;
    if (i >= leng) return false;
    uint32_t end;
    if (text[i] == '"') {
        ++i;
        end = i;
        while (end < leng && text[end] != '"') ++end;
    } else {
        end = i;
        while (end < leng && !is_blank(text[end])) ++end;
    }
    value->assign(reinterpret_cast<const char *>(text + i), end - i);
    return true;
}

bool can_have_children(const mime_part_t *part) { return part->type == MIME_MULTIPART || part->type == MIME_MESSAGE; }

void release_part(mime_part_t *part) {
    xfree(part->boundary);
    part->boundary = nullptr;
    part->boundary_len = 0;
}

void mime_type_field(const unsigned char *text, uint32_t leng) {
    std::string value;
    if (!field_value(text, leng, TYPE_OFFSET, &value)) return;
    mime_part_t *part = mime_current();
    part->type = MIME_TYPE_UNKNOWN;
    if ((debug_letter('m') || debug_letter('l')) && verbose > 1)
        fprintf(dbgout, "*** mime_type: %.*s\n", static_cast<int>(leng), text);
    for (const type_row &row : type_table) {
        if (starts_with_nocase(reinterpret_cast<const unsigned char *>(value.data()), value.size(), row.prefix)) {
            part->type = row.code;
            break;
        }
    }
    if (part->type == MIME_TYPE_UNKNOWN && trace_at_least('m', 1))
        fprintf(stderr, "Unknown mime type - '%s'\n", value.c_str());
}

void mime_encoding_field(const unsigned char *text, uint32_t leng) {
    std::string value;
    if (!field_value(text, leng, ENCODING_OFFSET, &value)) return;
    mime_part_t *part = mime_current();
    part->encoding = MIME_ENC_UNKNOWN;
    if (trace_at_least('m', 2)) fprintf(dbgout, "*** mime_encoding: %.*s\n", static_cast<int>(leng), text);
    for (const encoding_row &row : encoding_table) {
        if (equals_nocase(value, row.name)) {
            part->encoding = row.code;
            break;
        }
    }
    if (part->encoding == MIME_ENC_UNKNOWN && trace_at_least('m', 1))
        fprintf(stderr, "Unknown mime encoding - '%s'\n", value.c_str());
}

void mime_disposition_field(const unsigned char *text, uint32_t leng) {
    std::string value;
    if (!field_value(text, leng, DISPOSITION_OFFSET, &value)) return;
    mime_part_t *part = mime_current();
    part->disposition = MIME_DISP_UNKNOWN;
    if (trace_at_least('m', 2)) fprintf(dbgout, "*** mime_disposition: %.*s\n", static_cast<int>(leng), text);
    for (const disposition_row &row : disposition_table) {
        if (equals_nocase(value, row.name)) {
            part->disposition = row.code;
            break;
        }
    }
    if (part->disposition == MIME_DISP_UNKNOWN && trace_at_least('m', 1))
        fprintf(stderr, "Unknown mime disposition - '%s'\n", value.c_str());
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 2045 alphabet; -1 for every other byte.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

unsigned base64_bits(unsigned char c) {
    int v = base64_value(c);
    return v < 0 ? 0u : static_cast<unsigned>(v);
}

void terminate(wordtext_t *word, uint32_t length) {
    if (length < word->leng) word->text[length] = '\0';
}

// One encoded word "=?charset?e?text?=" found at a position of a match.
struct encoded_word {
    uint32_t charset_start, charset_len;
    unsigned char encoding;  // the letter as written
    uint32_t text_start, text_len;
    uint32_t end;  // first byte after "?="
};

// Reads the encoded word at `pos`; false when the bytes there are not one.
bool parse_encoded_word(const unsigned char *s, uint32_t leng, uint32_t pos, encoded_word *ew) {
    if (pos + 1 >= leng || s[pos] != '=' || s[pos + 1] != '?') return false;
    uint32_t i = pos + 2;
    ew->charset_start = i;
    while (i < leng && s[i] != '?') ++i;
    if (i + 2 >= leng) return false;  // need "?e?" after the charset
    ew->charset_len = i - ew->charset_start;
    ew->encoding = lower_ascii(s[i + 1]);
    if ((ew->encoding != 'b' && ew->encoding != 'q') || s[i + 2] != '?') return false;
    i += 3;
    ew->text_start = i;
    while (i < leng && s[i] != '?') ++i;
    if (i + 1 >= leng || s[i + 1] != '=') return false;
    ew->text_len = i - ew->text_start;
    ew->end = i + 2;
    return true;
}

void trace_encoded_text(int level, const unsigned char *text, uint32_t len) {
    if (!trace_at_least('l', level)) return;
    fputs("***  ", dbgout);
    fwrite(text, 1, len, dbgout);
    fputc('\n', dbgout);
}

// Decodes the text of one encoded word in place; returns its new length. Text
// that does not fit its encoding is left as it is (a Q text keeps the bytes
// already mapped).
uint32_t decode_word_text(unsigned char *text, uint32_t len, unsigned char encoding) {
    wordtext_t word = {len, text};
    if (encoding == 'b') {
        for (uint32_t i = 0; i < len; ++i)
            if (base64_value(text[i]) < 0 && text[i] != '=') return len;
        return base64_decode(&word);
    }
    for (uint32_t i = 0; i < len; ++i) {
        unsigned char c = text[i];
        if (c == '_' || c == ' ')
            text[i] = ' ';
        else if (c < 33 || c > 126 || c == '?')
            return len;
    }
    return qp_decode(&word);
}

}  // namespace

mime_part_t *mime_current() {
    if (stackp >= 0) return &mime_stack[stackp];
    // Renewed on every call, so nothing written to it outlives the caller.
    detached_part = {nullptr, 0, MIME_TEXT, MIME_7BIT, MIME_DISP_UNKNOWN, &detached_part};
    return &detached_part;
}

bool mime_is_root(const mime_part_t *part) { return part == &mime_stack[0] || part == &detached_part; }

int mime_stackp() { return stackp; }

void mime_push(mime_part_t *parent) {
    if (stackp + 1 >= MIME_STACK_MAX) {
        fputs(MSG_OVERFLOW, stderr);
        return;
    }
    if (parent == nullptr && stackp >= 0) {
        fputs(MSG_NO_PARENT, stderr);
        end_process(EX_ERROR);
    }
    ++stackp;
    mime_part_t *part = &mime_stack[stackp];
    // On an empty stack the new part is the root, whatever parent was named.
    *part = {nullptr, 0, MIME_TEXT, MIME_7BIT, MIME_DISP_UNKNOWN, stackp == 0 ? part : parent};
    if (trace_at_least('m', 2)) fprintf(dbgout, "*** mime_push. stackp: %d\n", stackp);
}

void mime_pop() {
    if (trace_at_least('m', 2)) fprintf(dbgout, "*** mime_pop. stackp: %d\n", stackp);
    if (stackp < 0) {
        fputs(MSG_UNDERFLOW, stderr);
        return;
    }
    release_part(&mime_stack[stackp]);
    --stackp;
}

void mime_pop_all() {
    while (stackp >= 0) mime_pop();
}

void mime_reset() {
    if (trace_at_least('m', 1)) fprintf(dbgout, "*** mime_reset\n");
    mime_pop_all();
    mime_push(nullptr);
}

void mime_content(const unsigned char *text, uint32_t leng) {
    if (text == nullptr || leng < 10) return;
    switch (lower_ascii(text[9])) {
    case 'y': mime_type_field(text, leng); break;
    case 'r': mime_encoding_field(text, leng); break;
    case 'i': mime_disposition_field(text, leng); break;
    default: break;
    }
}

void mime_boundary_set(const unsigned char *text, uint32_t leng) {
    if (text == nullptr) return;
    if (trace_at_least('m', 2))
        fprintf(dbgout, "*** --> mime_boundary_set: %d '%-.*s'\n", stackp, static_cast<int>(leng), text);
    std::string value;
    if (stackp < 0 || !field_value(text, leng, BOUNDARY_OFFSET, &value)) return;
    mime_part_t *part = mime_current();
    release_part(part);
    part->boundary = static_cast<char *>(xmalloc(value.size() + 1));
    memcpy(part->boundary, value.data(), value.size() + 1);
    part->boundary_len = static_cast<uint32_t>(value.size());
    if (trace_at_least('m', 2)) fprintf(dbgout, "*** <-- mime_boundary_set: %d '%s'\n", stackp, part->boundary);
}

boundary_check check_boundary(const wordtext_t *line) {
    boundary_check result = {false, -1, false};
    if (line == nullptr || line->leng <= 2 || line->text[0] != '-' || line->text[1] != '-') return result;
    uint32_t end = line->leng;
    while (end > 2 && (line->text[end - 1] == '\r' || line->text[end - 1] == '\n')) --end;
    const unsigned char *boundary = line->text + 2;
    uint32_t len = end - 2;
    if (len >= 2 && boundary[len - 2] == '-' && boundary[len - 1] == '-') {
        result.closing = true;
        len -= 2;
    }
    // An empty boundary text ("--", "----") belongs to no part: parts without a
    // boundary are skipped below.
    for (int depth = stackp; depth >= 0; --depth) {
        const mime_part_t *part = &mime_stack[depth];
        if (!can_have_children(part) || part->boundary_len == 0) continue;
        if (part->boundary_len == len && memcmp(part->boundary, boundary, len) == 0) {
            result.found = true;
            result.depth = depth;
            return result;
        }
    }
    return result;
}

bool got_mime_boundary(const wordtext_t *line) {
    const boundary_check b = check_boundary(line);
    if (!b.found) return false;
    if (trace_at_least('m', 1))
        fprintf(dbgout, "*** got_mime_boundary:  stackp: %d, boundary: '%.*s'\n", stackp,
                static_cast<int>(line->leng), line->text);
    if (stackp > 0) {
        while (stackp > b.depth && stackp > 0) mime_pop();
        if (b.closing) return true;
    }
    mime_part_t *current = mime_current();
    mime_push(can_have_children(current) ? current : current->parent);
    return true;
}

uint32_t mime_decode(wordtext_t *line) {
    if (line == nullptr) return 0;
    const mime_encoding encoding = mime_current()->encoding;
    if (encoding != MIME_QP && encoding != MIME_BASE64 && encoding != MIME_UUENCODE) return line->leng;
    if (trace_at_least('m', 4))
        fprintf(dbgout, "*** mime_decode %lu \"%-.*s\"\n", static_cast<unsigned long>(line->leng),
                static_cast<int>(line->leng > 0 ? line->leng - 1 : 0), line->text);
    if (check_boundary(line).found) return line->leng;
    switch (encoding) {
    case MIME_QP: return qp_decode(line);
    case MIME_BASE64: return line->leng < 5 ? line->leng : base64_decode(line);
    default: return uu_decode(line);
    }
}

uint32_t qp_decode(wordtext_t *word) {
    unsigned char *s = word->text;
    const uint32_t n = word->leng;
    uint32_t r = 0, w = 0;
    while (r < n) {
        if (s[r] == '=') {
            if (r + 1 < n && s[r + 1] == '\n') {  // soft line break
                r += 2;
                continue;
            }
            if (r + 2 < n && hex_value(s[r + 1]) >= 0 && hex_value(s[r + 2]) >= 0) {
                s[w++] = static_cast<unsigned char>(hex_value(s[r + 1]) * 16 + hex_value(s[r + 2]));
                r += 3;
                continue;
            }
        }
        s[w++] = s[r++];
    }
    terminate(word, w);
    return w;
}

uint32_t base64_decode(wordtext_t *word) {
    unsigned char *s = word->text;
    const uint32_t n = word->leng;
    uint32_t r = 0, w = 0;
    for (;;) {
        while (r < n && (s[r] == '\r' || s[r] == '\n')) ++r;
        if (n - r < 4) break;
        const unsigned char g[4] = {s[r], s[r + 1], s[r + 2], s[r + 3]};
        r += 4;
        // Fill in the first or second place leaves no whole byte to decode;
        // the rest of the line is out of step with the groups, so stop here.
        if (g[0] == '=' || g[1] == '=') break;
        const unsigned v = base64_bits(g[0]) << 18 | base64_bits(g[1]) << 12 | base64_bits(g[2]) << 6 |
                           base64_bits(g[3]);
        s[w++] = static_cast<unsigned char>(v >> 16);
        if (g[2] == '=') continue;  // the fourth place is fill as well
        s[w++] = static_cast<unsigned char>(v >> 8);
        if (g[3] == '=') continue;
        s[w++] = static_cast<unsigned char>(v);
    }
    terminate(word, w);
    return w;
}

uint32_t uu_decode(wordtext_t *word) {
    unsigned char *s = word->text;
    const uint32_t n = word->leng;
    if (n == 0 || (s[0] & 0x7f) < 32) return n;
    if (starts_with_nocase(s, n, "begin ") || starts_with_nocase(s, n, "end")) return n;
    uint32_t r = 1, w = 0;  // the length character is not used
    while (n - r > 4) {
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) v = v << 6 | ((s[r + k] - 32u) & 0x3f);
        r += 4;
        s[w++] = static_cast<unsigned char>(v >> 16);
        s[w++] = static_cast<unsigned char>(v >> 8);
        s[w++] = static_cast<unsigned char>(v);
    }
    // The last four bytes or fewer (normally with the newline) stay as they are.
    memmove(s + w, s + r, n - r);
    w += n - r;
    terminate(word, w);
    return w;
}

uint32_t decode_encoded_words(unsigned char *text, uint32_t leng) {
    if (text == nullptr) return leng;
    uint32_t r = 0;
    while (r + 1 < leng && !(text[r] == '=' && text[r + 1] == '?')) ++r;
    if (r + 1 >= leng) return leng;

    uint32_t w = r;  // the bytes before the first "=?" stay
    encoded_word ew;
    while (parse_encoded_word(text, leng, r, &ew)) {
        if (ew.charset_len > 0) {
            char name[CHARSET_NAME_MAX + 1];
            const size_t len = ew.charset_len < CHARSET_NAME_MAX ? ew.charset_len : CHARSET_NAME_MAX;
            memcpy(name, text + ew.charset_start, len);
            name[len] = '\0';
            init_charset_table(name);  // for the rest of the message
        }
        unsigned char *t = text + ew.text_start;
        trace_encoded_text(3, t, ew.text_len);
        const uint32_t n = decode_word_text(t, ew.text_len, ew.encoding);
        for (uint32_t i = 0; i < n; ++i) t[i] = charset_table[t[i]];
        trace_encoded_text(4, t, n);
        memmove(text + w, t, n);  // w < text_start: the "=?...?e?" header is gone
        w += n;
        r = ew.end;

        // White space between two encoded words is dropped; anything else that
        // follows is kept as it is.
        uint32_t next = r;
        while (next < leng && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n')) ++next;
        encoded_word probe;
        if (!parse_encoded_word(text, leng, next, &probe)) break;
        r = next;
    }
    memmove(text + w, text + r, leng - r);
    return w + (leng - r);
}
