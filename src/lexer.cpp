// The lexer driver: the scanner's refill and the per-message lexer state.
//
// Owns msg_header, header_ended, line_number (reset by lexer_init for every
// message), lines_read (reset by token_init), msgcount_mode (set once by
// get_token, never cleared) and the current lexer descriptor. lexer_input
// appends the lines of the current message straight into the scanner's buffer;
// it returns 0 at the end of the message, and a read error of the input stream
// ends the process with status 3.
#include "lexer.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "buff.h"
#include "charset.h"
#include "debug.h"
#include "exit_status.h"
#include "format.h"
#include "mime.h"
#include "scanner.h"
#include "textblock.h"
#include "token.h"
#include "vexoconfig.h"
#include "vexoreader.h"
#include "xmem.h"

namespace {

// The message-count lexer reads the input stream itself, one line at a time.
constexpr int MSGCOUNT_LINE_SIZE = 100;
char msgcount_line[MSGCOUNT_LINE_SIZE];
char *msgcount_text = msgcount_line;
int msgcount_leng = 0;
bool count_header_pending = false;
constexpr char COUNT_HEADER[] = "\".MSG_COUNT\"";
constexpr size_t COUNT_HEADER_LEN = sizeof COUNT_HEADER - 1;

int msgcount_lex();

}  // namespace

lexer_t main_lexer = {scanner_lex, &scanner_text, &scanner_leng};
lexer_t msgcount_lexer = {msgcount_lex, &msgcount_text, &msgcount_leng};
lexer_t *lexer = &main_lexer;

bool msg_header = true;
bool header_ended = false;
uint32_t line_number = 0;
uint32_t lines_read = 0;
bool msgcount_mode = false;
bool strict_check = false;
bool tokenize_html_tags = true;
bool tokenize_html_script = false;

namespace {

constexpr char INPUT_FAILED[] = "input in flex scanner failed";

// Long runs without a separator: a run longer than LONG_RUN that arrives in
// pieces is cut back to its last RUN_KEEP bytes each time it reaches RUN_CUT.
constexpr uint32_t LONG_RUN = 45;
constexpr uint32_t RUN_CUT = 60;
constexpr uint32_t RUN_KEEP = 30;

// Control characters, whitespace and ASCII punctuation other than "_"; bytes
// 128-255 never end a run.
constexpr std::array<bool, 256> make_separators() {
    std::array<bool, 256> s{};
    for (int b = 0; b < 128; ++b) {
        bool letter_or_digit = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        s[b] = !letter_or_digit && b != '_';
    }
    return s;
}
constexpr std::array<bool, 256> SEPARATOR = make_separators();

bool has_separator(const unsigned char *p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (SEPARATOR[p[i]]) return true;
    return false;
}

// The result header's name length, recomputed whenever the name is replaced.
const char *result_header_name = nullptr;
uint32_t result_header_len = 0;

void note_result_header() {
    if (result_header_name == spam_header_name) return;
    result_header_name = spam_header_name;
    result_header_len = spam_header_name != nullptr ? static_cast<uint32_t>(strlen(spam_header_name)) : 0;
}

bool is_result_header(const unsigned char *line, int n) {
    return result_header_len > 0 && n >= static_cast<int>(result_header_len) &&
           memcmp(line, result_header_name, result_header_len) == 0;
}

// The scanner must see the byte behind a match before it acts on it, so it
// reads the next line while the line before is not yet acted upon. The driver
// therefore judges a line by what the scanner is about to decide:
//  - the line after an empty line belongs to the body (unless an embedded
//    message's header follows): it is decoded, and never dropped as a result
//    header, although the scanner has not yet cleared msg_header;
//  - a boundary line the scanner will meet at a line start is left to the
//    scanner's boundary rule, which enters the part's header when it gets
//    there; entering it at once would tag and scan in header mode what is
//    left of the body line before. The line after such a boundary line is a
//    header line. A boundary line that follows text without a newline (the
//    decoded end of a base64 part) cannot match that rule: the header is
//    entered at once.
bool last_line_ended = false;     // the last line delivered ended with a newline
bool blank_line_last = false;     // it was an empty line, right after a newline
bool boundary_line_last = false;  // it was a boundary line left to the scanner

uint64_t delivered = 0;       // bytes handed to the scanner in this message
int64_t boundary_at = -1;     // where that boundary line begins, until the scanner gets there

bool reading_header() {
    if (boundary_line_last) return true;
    return msg_header && !(blank_line_last && mime_current()->type != MIME_MESSAGE);
}

void note_delivered(const unsigned char *line, uint32_t len, bool deferred_boundary) {
    blank_line_last = len == 1 && line[0] == '\n' && last_line_ended;
    boundary_line_last = deferred_boundary;
    last_line_ended = len > 0 && line[len - 1] == '\n';
}

void display_line(const unsigned char *line, long n) {
    fprintf(dbgout, "*** %2d %c%c %2ld ", static_cast<int>(lines_read - 1), reading_header() ? 'h' : 'b',
            scanner_state_letter(), n);
    if (n <= 0) {
        fputc('\n', dbgout);
        return;
    }
    fwrite(line, 1, static_cast<size_t>(n), dbgout);
    if (line[n - 1] != '\n') fputc('\n', dbgout);
}

// One line from the reader, appended to buff. Drops earlier result headers
// (and their continuation lines) while a header is read, offers boundary lines
// to the MIME stack and keeps the passthrough copy. Returns the line's length,
// or -1 at the end of the message.
int get_raw_line(buff_t *buff, bool *deferred_boundary) {
    uint32_t start = buff->t.leng;
    int n = line_reader(buff);
    note_result_header();
    if (n > 0) ++lines_read;
    if (n < 0) return -1;
    unsigned char *line = buff->t.text + start;

    if (buff->t.leng > 2 && buff->t.text[0] == '-' && buff->t.text[1] == '-') {
        wordtext_t text = {buff->t.leng, buff->t.text};
        if (got_mime_boundary(&text)) {
            if (!last_line_ended) {
                reset_to_header();
            } else {
                *deferred_boundary = true;
                // A boundary line read ahead of one still pending is left to
                // the scanner's boundary rule alone.
                if (boundary_at < 0) boundary_at = static_cast<int64_t>(delivered + start);
            }
        }
    }
    if (trace_at_least('l', 1)) display_line(line, n);

    while (reading_header() && is_result_header(line, n)) {
        // Continuation lines begin with a blank or a tab; a line of a lone
        // newline (or CR LF) is the end of the header and stays.
        do {
            buff->t.leng = start;
            n = line_reader(buff);
            if (n > 0) ++lines_read;
            if (n < 0) return -1;
        } while (n > 1 && (line[0] == ' ' || line[0] == '\t'));
    }

    if (passthrough && n > 0) textblock_add(line, static_cast<uint32_t>(n));
    return n;
}

// A raw line with its transfer encoding undone (body lines of encoded parts)
// and CR LF turned into LF. Returns its length, 0 at the end of the message.
int get_decoded_line(buff_t *buff) {
    uint32_t u = buff->t.leng;
    bool deferred_boundary = false;
    int n = get_raw_line(buff, &deferred_boundary);
    if (n < 0) {
        if (fpin != nullptr && ferror(fpin)) {
            print_error(__FILE__, __LINE__, INPUT_FAILED);
            end_process(EX_ERROR);
        }
        return 0;
    }
    unsigned char *line = buff->t.text + u;
    uint32_t len = buff->t.leng - u;

    if (!reading_header() && mime_current()->encoding != MIME_ENC_UNKNOWN) {
        wordtext_t text = {len, line};
        uint32_t d = mime_decode(&text);
        if (d != 0 && d < len) {
            buff->t.leng -= len - d;
            len = d;
            if (trace_at_least('l', 2)) display_line(line, len);
        }
    }
    if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
        line[len - 2] = '\n';
        --len;
        --buff->t.leng;
    }
    if (buff->t.leng < buff->size) buff->t.text[buff->t.leng] = '\0';
    note_delivered(line, len, deferred_boundary);
    return static_cast<int>(len);
}

int msgcount_lex() {
    int n = read_line(reinterpret_cast<unsigned char *>(msgcount_line), MSGCOUNT_LINE_SIZE, fpin);
    if (n <= 0) {
        msgcount_leng = 0;
        msgcount_line[0] = '\0';
        return TC_END;
    }
    msgcount_leng = n;
    if (static_cast<size_t>(n) >= COUNT_HEADER_LEN && memcmp(msgcount_line, COUNT_HEADER, COUNT_HEADER_LEN) == 0) {
        count_header_pending = true;
        return TC_END;
    }
    return TC_COUNT_LINE;
}

}  // namespace

void reset_to_header() {
    scanner_begin_header();
    msg_header = true;
    set_tag("Header");
    if (debug_letter('l') && verbose > 1) fputs("BEGIN INITIAL\n", dbgout);
    scanner_set_trace(test_letter('L'));
}

void lexer_init() {
    line_number = 0;
    header_ended = false;
    last_line_ended = false;
    blank_line_last = false;
    boundary_line_last = false;
    delivered = 0;
    boundary_at = -1;
    reset_to_header();
    scanner_restart_message();
}

int lexer_input(char *dest, int max) {
    if (max <= 0) return 0;
    buff_t buff;
    buff_init(&buff, reinterpret_cast<unsigned char *>(dest), 0, static_cast<uint32_t>(max));
    for (;;) {
        uint32_t before = buff.t.leng;
        if (get_decoded_line(&buff) == 0) break;
        uint32_t total = buff.t.leng;
        // Earlier pieces held no separator, or reading would have stopped.
        if (total <= LONG_RUN || has_separator(buff.t.text + before, total - before)) break;
        if (total >= RUN_CUT) {
            memmove(dest, dest + total - RUN_KEEP, RUN_KEEP);
            buff.t.leng = RUN_KEEP;
        }
        if (buff.t.leng >= buff.size) break;
    }
    auto *p = reinterpret_cast<unsigned char *>(dest);
    for (uint32_t i = 0; i < buff.t.leng; ++i) p[i] = charset_table[p[i]];
    delivered += buff.t.leng;
    return static_cast<int>(buff.t.leng);
}

void lexer_note_match(size_t unread, size_t leng, bool boundary_rule) {
    if (boundary_at < 0 || unread > delivered) return;
    auto start = static_cast<int64_t>(delivered - unread);
    if (start >= boundary_at) {
        // The scanner is at the boundary line: its boundary rule enters the
        // header; any other rule means it could not, so enter it here.
        boundary_at = -1;
        if (!boundary_rule) reset_to_header();
    } else if (start + static_cast<int64_t>(leng) > boundary_at) {
        // A match that runs over the boundary line (an HTML tag left open).
        boundary_at = -1;
        reset_to_header();
    }
}

bool msgcount_more() {
    bool more = count_header_pending;
    count_header_pending = false;
    return more;
}
