// Result formats (see format.h).
#include "format.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "configfile.h"
#include "debug.h"
#include "exit_status.h"
#include "scorer.h"
#include "version.h"
#include "vexoconfig.h"

namespace {
// Builds the text of result and registration lines from format strings with %-directives.
// expand_format asks the current scorer for its class and score, then walks the format as a small
// state machine and writes through format_output, which enforces the buffer limit. The class also
// selects the tag and the spamicity format from three-entry tables that the setters and terse mode
// can change. format_log_update must store its values before expanding, because the directives
// read them from shared variables that later expansions see too.
constexpr const char *DEFAULT_HEADER_NAME = "X-Vexosity";
constexpr const char *DEFAULT_HEADER_FORMAT = "%h: %c, tests=vexosift, spamicity=%p, version=%v";
constexpr const char *DEFAULT_TERSE_FORMAT = "%1.1c %f";
constexpr const char *DEFAULT_LOG_HEADER_FORMAT = "%h: %c, spamicity=%p, version=%v";
constexpr const char *DEFAULT_LOG_UPDATE_FORMAT = "register-%r, %w words, %m messages";
constexpr const char *DEFAULT_SPAMICITY_FORMAT = "%0.6f";
constexpr const char *TAGS[3] = {"Yes", "No", "Unsure"};
constexpr const char *INVARIANT_TAGS[3] = {"Spam", "Ham", "Unsure"};
// -T once and twice.
constexpr const char *INVARIANT_TERSE_FORMAT = "%1.1c %-8.6g";
constexpr const char *FULL_TERSE_FORMAT = "%0.16f";
}  // namespace

const char *spam_header_name = DEFAULT_HEADER_NAME;
const char *spam_subject_tag = nullptr;
const char *header_format = DEFAULT_HEADER_FORMAT;
const char *terse_format = DEFAULT_TERSE_FORMAT;
const char *log_header_format = DEFAULT_LOG_HEADER_FORMAT;
const char *log_update_format = DEFAULT_LOG_UPDATE_FORMAT;

namespace {

constexpr const char *TOO_LONG = "header format is too long.\n";
constexpr const char *UNKNOWN_DIRECTIVE = "unknown header format directive: '%c'\n";
constexpr const char *STRING_TOO_LONG = "cannot handle string length (%lu) above %d, aborting\n";
constexpr const char *INTERNAL_ERROR = "Internal error in %s:%u\n";
constexpr const char *INVALID_T_USAGE = "Invalid '-T' usage\n";

// These tables are changeable copies; the constants stay intact so that reset_format_settings can
// restore them.
const char *default_tags[3] = {TAGS[0], TAGS[1], TAGS[2]};
const char *invariant_tags[3] = {INVARIANT_TAGS[0], INVARIANT_TAGS[1], INVARIANT_TAGS[2]};
// Points at the table in use, so both the lookups and set_spamicity_tags follow a switch made by
// set_terse_mode.
const char **current_tags = default_tags;
const char *spamicity_formats_table[3] = {DEFAULT_SPAMICITY_FORMAT, DEFAULT_SPAMICITY_FORMAT,
                                          DEFAULT_SPAMICITY_FORMAT};

// Values of the last registration (format_log_update).
std::string last_unreg, last_reg;
uint32_t last_words = 0, last_msgs = 0;

// Numbers and spamicity formats are printed into a text of at most 19 characters.
constexpr size_t NUMBER_TEXT = 20;
// A precision beyond this shows nothing more in 19 characters; capping it keeps
// the accumulation from overflowing.
constexpr int PRECISION_CAP = 99;

// The output side of expand_format: everything that is written must fit with its
// NUL (strings with one byte to spare), else the process ends.
struct format_output {
    // The next byte to write; end is one past the buffer. At least one byte stays free between
    // them for the final NUL.
    char *pos;
    char *end;

    [[noreturn]] static void too_long() {
        fputs(TOO_LONG, stderr);
        end_process(EX_ERROR);
    }

    void put_char(char c) {
        // Needs room for the character and the NUL.
        if (end - pos < 2) too_long();
        *pos++ = c;
    }

    void put_string(const char *s, size_t len) {
        // Checked before the room test, so an enormous length gets its own message rather than the
        // "too long" one.
        if (len > static_cast<size_t>(INT_MAX)) {
            fprintf(stderr, STRING_TOO_LONG, static_cast<unsigned long>(len), INT_MAX);
            fprintf(stderr, INTERNAL_ERROR, "src/format.cpp", static_cast<unsigned>(__LINE__));
            end_process(EX_ERROR);
        }
        // With 10 bytes left, at most 8 characters are accepted: one byte goes to the NUL and one
        // stays spare.
        if (len + 1 >= static_cast<size_t>(end - pos)) too_long();
        memcpy(pos, s, len);
        pos += len;
    }

    void put_string(const char *s) { put_string(s, strlen(s)); }

    // A string directive: a given precision limits the length.
    void put_limited(const char *s, bool prec_given, int precision) {
        if (s == nullptr) s = "";
        size_t len = strlen(s);
        // A precision only shortens: "%1.1c" turns "Spam" into "S", while "%.9c" leaves it whole.
        if (prec_given && static_cast<size_t>(precision) < len) len = static_cast<size_t>(precision);
        put_string(s, len);
    }
};

// A status outside 0 to 2 gives an empty tag instead of reading past the table; format_for falls
// back to the default format in the same case.
const char *tag_for(int status) { return status >= 0 && status <= 2 ? current_tags[status] : ""; }
const char *format_for(int status) {
    return status >= 0 && status <= 2 ? spamicity_formats_table[status] : DEFAULT_SPAMICITY_FORMAT;
}

void put_number(format_output &out, char conv, double v, bool zero_pad, bool prec_given, int precision,
                int default_precision) {
    // The longest result, such as "%0*.*e", takes 7 bytes with its NUL. The stars take width and
    // precision as arguments, so no digits are written into the format.
    char fmt[8] = "%";
    if (zero_pad) strcat(fmt, "0");
    strcat(fmt, "*.*");
    size_t n = strlen(fmt);
    fmt[n] = conv;
    fmt[n + 1] = '\0';
    int prec = prec_given ? (precision < PRECISION_CAP ? precision : PRECISION_CAP) : default_precision;
    char text[NUMBER_TEXT];
    // snprintf cuts the text at 19 characters: 0.5 with precision 30 comes out as "0." and 17
    // digits.
    snprintf(text, sizeof text, fmt, 0, prec, v);
    out.put_string(text);
}

void put_spamicity(format_output &out, int status, double v) {
    char text[NUMBER_TEXT];
    // The entries were checked to be a format for one double when they were set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, format_for(status), v);
#pragma GCC diagnostic pop
    out.put_string(text);
}

void put_date(format_output &out) {
    size_t room = static_cast<size_t>(out.end - out.pos);
    // Unlike the other directives, a date that does not fit is left out and the process goes on.
    if (room < 2) return;
    time_t now = time(nullptr);
    struct tm tm;
    if (gmtime_r(&now, &tm) == nullptr) return;
    size_t n = strftime(out.pos, room - 1, "%Y-%m-%dT%H:%M:%SZ", &tm);
    // strftime returns 0 when the text does not fit and leaves the buffer contents undefined, so
    // the NUL is put back at pos.
    if (n == 0) {
        *out.pos = '\0';
        return;
    }
    out.pos += n;
}

// Splits a copy of value at blanks and commas into at most three words.
int split_words(const char *value, std::string words[3]) {
    std::string copy = value;
    int count = 0;
    size_t i = 0;
    while (count < 3) {
        // Skipping whole runs of separators means that no word is empty: "Yes, No" gives two
        // words. Anything after the third word is ignored.
        i = copy.find_first_not_of(" ,", i);
        if (i == std::string::npos) break;
        size_t j = copy.find_first_of(" ,", i);
        words[count++] = copy.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (j == std::string::npos) break;
        i = j;
    }
    return count;
}

}  // namespace

char *expand_format(char *buf, size_t size, const char *format) {
    if (buf == nullptr || size == 0) return buf;
    // Class and score are read once, so all directives of a line describe the same result.
    const int status = scorer->classify();
    const double S = scorer->last_score();

    buf[0] = '\0';
    format_output out{buf, buf + size};

    // For "%1.1c" the "%" leads to FLAGS, the first "1" is dropped, "." leads through DOT to
    // PRECISION, the second "1" sets precision 1, and "c" is converted. A state that does not
    // recognise a character moves on without advancing f, so the next state sees the same
    // character.
    enum { TEXT, FLAGS, DOT, PRECISION, CONVERSION } state = TEXT;
    bool zero_pad = false, complement = false, prec_given = false;
    int precision = 0;

    const char *f = format != nullptr ? format : "";
    // A format that ends inside a directive, such as "%0.", ends the loop here and that directive
    // writes nothing.
    while (out.pos < out.end && *f != '\0') {
        const char c = *f;
        switch (state) {
            case TEXT:
                if (c == '%')
                    state = FLAGS;
                else
                    out.put_char(c);
                ++f;
                continue;
            case FLAGS:
                if (c == '0') {
                    zero_pad = true;
                } else if (c == '#') {
                    // Has an effect only for spam; for other classes the flag is accepted and the
                    // plain score is shown.
                    complement = status == RC_SPAM;
                } else if (c == '-' || (c >= '1' && c <= '9')) {
                    // widths are accepted and not kept
                } else {
                    state = DOT;
                    continue;
                }
                ++f;
                continue;
            case DOT:
                if (c == '.') {
                    state = PRECISION;
                    ++f;
                } else {
                    state = CONVERSION;
                }
                continue;
            case PRECISION:
                if (c >= '0' && c <= '9') {
                    // The bound keeps the multiplication within int: the largest value let
                    // through, 214748354, becomes at most 2147483549. Further digits are consumed
                    // without being counted.
                    if (precision <= INT_MAX / 10 - 10) precision = precision * 10 + (c - '0');
                    // Set by a digit, not by the dot, so "%.f" uses the default precision where
                    // printf would take 0.
                    prec_given = true;
                    ++f;
                } else {
                    state = CONVERSION;
                }
                continue;
            case CONVERSION:
                break;
        }

        // With the complement flag (spam only), a spamicity within 0.001 of 1 is
        // shown as its distance from 1.
        const double shown = complement && 1.0 - S <= 0.001 ? 1.0 - S : S;
        char number[NUMBER_TEXT];
        switch (c) {
            case '%':
                out.put_string("%");
                break;
            case 'a':
                out.put_limited(scorer->algo_name, prec_given, precision);
                break;
            case 'c':
                out.put_limited(tag_for(status), prec_given, precision);
                break;
            case 'd':
                // For spam this always shows the distance from 1, so 0.98 appears as 0.02; the "#"
                // flag plays no part.
                put_spamicity(out, status, status == RC_SPAM ? 1.0 - S : S);
                break;
            case 'e':
                put_number(out, 'e', shown, zero_pad, prec_given, precision, 2);
                break;
            case 'f':
                put_number(out, 'f', shown, zero_pad, prec_given, precision, 6);
                break;
            case 'g':
                put_number(out, 'g', shown, zero_pad, prec_given, precision, 6);
                break;
            case 'h':
                // A precision is parsed but not applied here, so the header name is never cut.
                out.put_limited(spam_header_name, false, 0);
                break;
            case 'l':
                out.put_limited(logtag, false, 0);
                break;
            case 'm':
                snprintf(number, sizeof number, "%u", last_msgs);
                out.put_string(number);
                break;
            case 'o':
                // Prints the configured cutoff, to which the complement flag does not apply.
                put_number(out, 'e', spam_cutoff, zero_pad, prec_given, precision, 2);
                break;
            case 'p':
                put_spamicity(out, status, S);
                break;
            case 'r':
                // The joined string is a temporary that lives until the end of this statement,
                // long enough for put_string to copy it.
                out.put_string((last_unreg + last_reg).c_str());
                break;
            case 'v':
                out.put_string(VERSION);
                break;
            case 'w':
                snprintf(number, sizeof number, "%u", last_words);
                out.put_string(number);
                break;
            case 'D':
                put_date(out);
                break;
            default:
                fprintf(stderr, UNKNOWN_DIRECTIVE, c);
                end_process(EX_ERROR);
        }
        ++f;
        state = TEXT;
        // Flags belong to one directive; left set, they would leak into the next one.
        zero_pad = complement = prec_given = false;
        precision = 0;
    }

    *out.pos = '\0';
    if (trace_at_least('f', 1)) fprintf(dbgout, "%s\n", buf);
    return buf;
}

char *format_result_line(char *buf, size_t size) {
    return expand_format(buf, size, terse ? terse_format : header_format);
}

char *format_log_update(char *buf, size_t size, const char *unreg, const char *reg, uint32_t words,
                        uint32_t msgs) {
    // A null pointer counts as no letters, since std::string cannot be built from null.
    last_unreg = unreg != nullptr ? unreg : "";
    last_reg = reg != nullptr ? reg : "";
    last_words = words;
    last_msgs = msgs;
    return expand_format(buf, size, log_update_format);
}

bool set_spamicity_tags(const char *value) {
    std::string words[3];
    int n = split_words(value, words);
    // Changes the table current at this moment, so the order relative to set_terse_mode matters.
    // With fewer than three words the remaining tags keep their values.
    for (int i = 0; i < n; ++i) store_string_setting(&current_tags[i], words[i].c_str());
    return true;
}

// A user's format reaches the C library only after is_double_format accepted
// it; one bad word refuses the whole value and changes nothing.
bool set_spamicity_formats(const char *value) {
    std::string words[3];
    int n = split_words(value, words);
    for (int i = 0; i < n; ++i)
        if (!is_double_format(words[i].c_str())) return false;
    for (int i = 0; i < n; ++i) store_string_setting(&spamicity_formats_table[i], words[i].c_str());
    return true;
}

// Walks the text as printf would, counting conversions. "%0.6f" passes, "%s" is refused for its
// letter and "100%%" for having no conversion. "%*f" is refused too: the star is neither flag nor
// digit, and would make printf read an argument that is not passed.
bool is_double_format(const char *text) {
    int conversions = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // p now stands on the second "%", and the loop's increment steps past it.
        if (*p == '%') continue;
        while (*p != '\0' && strchr("-+ #0", *p) != nullptr) ++p;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
        if (digits > 3) return false;
        if (*p == '.') {
            ++p;
            digits = 0;
            while (isdigit(static_cast<unsigned char>(*p))) ++p, ++digits;
            if (digits > 3) return false;
        }
        if (*p == 'l') ++p;
        // The NUL test comes first because strchr also finds the terminator; without it a text
        // ending in "%" would be accepted and the loop would run past its end.
        if (*p == '\0' || strchr("fFeEgGaA", *p) == nullptr) return false;
        ++conversions;
    }
    return conversions == 1;
}

void set_terse_mode(int count) {
    if (count <= 0) return;
    if (count >= 3) {
        fputs(INVALID_T_USAGE, stderr);
        end_process(EX_ERROR);
    }
    // A count of 1 switches both tags and format; 2 changes only the format and leaves the current
    // tag table alone.
    if (count == 1) {
        current_tags = invariant_tags;
        terse_format = INVARIANT_TERSE_FORMAT;
    } else {
        terse_format = FULL_TERSE_FORMAT;
    }
    terse = true;
    // Raises verbosity to at least 1 but never lowers a higher setting.
    if (verbose < 1) verbose = 1;
}

// Restores the settings held here; terse and verbose, which set_terse_mode also changes, keep
// their values.
void reset_format_settings() {
    spam_header_name = DEFAULT_HEADER_NAME;
    spam_subject_tag = nullptr;
    header_format = DEFAULT_HEADER_FORMAT;
    terse_format = DEFAULT_TERSE_FORMAT;
    log_header_format = DEFAULT_LOG_HEADER_FORMAT;
    log_update_format = DEFAULT_LOG_UPDATE_FORMAT;
    for (int i = 0; i < 3; ++i) {
        default_tags[i] = TAGS[i];
        invariant_tags[i] = INVARIANT_TAGS[i];
        spamicity_formats_table[i] = DEFAULT_SPAMICITY_FORMAT;
    }
    current_tags = default_tags;
    last_unreg.clear();
    last_reg.clear();
    last_words = last_msgs = 0;
}

const char *spamicity_tag(int status) { return tag_for(status); }
const char *spamicity_format(int status) { return format_for(status); }
