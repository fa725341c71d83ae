// The output stream and the output of a message (see passthrough.h).
#include "passthrough.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "debug.h"
#include "exit_status.h"
#include "format.h"
#include "lexer.h"
#include "records.h"
#include "scorer.h"
#include "textblock.h"
#include "vexoconfig.h"

FILE *fpo = stdout;

namespace {

constexpr const char *CANNOT_OPEN = "Cannot open %s: %s\n";
constexpr const char *SUBJECT = "Subject:";
constexpr size_t SUBJECT_LEN = 8;

struct file_closer {
    void operator()(FILE *fp) const { fclose(fp); }
};

// The -O file of this run, and whether a failed run may remove it: only a
// regular file that the run itself opened (never a device such as /dev/full).
std::unique_ptr<FILE, file_closer> output_file;
std::string output_name;
bool output_removable = false;

void put_bytes(const void *bytes, size_t n) {
    if (n == 0) return;
    if (fwrite(bytes, 1, n, fpo) != n || ferror(fpo)) write_error_exit(EX_OUTPUT);
}
void put_text(const char *text) { put_bytes(text, strlen(text)); }

bool ends_with_newline(const textline_t *line) { return line->leng > 0 && line->text[line->leng - 1] == '\n'; }

// Walks the stored lines of the current text block; the last node of a block is
// the empty one that would receive the next line.
struct stored_lines {
    textline_t *node;
    textline_t *next() {
        while (node != nullptr && node->next != nullptr) {
            textline_t *line = node;
            node = node->next;
            if (line->leng > 0 && line->text != nullptr) return line;
        }
        return nullptr;
    }
};

bool begins_with(const textline_t *line, const char *prefix, size_t len) {
    return line->leng >= len && memcmp(line->text, prefix, len) == 0;
}

bool is_continuation(const textline_t *line) { return line->text[0] == ' ' || line->text[0] == '\t'; }

bool is_end_of_header(const textline_t *line) {
    if (line->leng == 1 && line->text[0] == '\n') return true;
    if (line->leng == 2 && line->text[0] == '\r' && line->text[1] == '\n') return true;
    if (header_ended) return false;
    for (uint32_t i = 0; i < line->leng; ++i) {
        unsigned char c = line->text[i];
        if (!isspace(c) && c != '\b') return false;
    }
    return true;
}

// Passthrough counts as one more verbosity level while the statistics are
// decided; the level is given back whatever happens.
struct verbosity_bump {
    int saved;
    explicit verbosity_bump(int extra) : saved(verbose) { verbose += extra; }
    ~verbosity_bump() { verbose = saved; }
};

}  // namespace

void open_output_stream() {
    // A run that ended early may have left its file open.
    output_file.reset();
    output_removable = false;
    output_name.clear();
    fpo = stdout;
    if (!passthrough || outfname[0] == '\0') return;

    FILE *fp = fopen(outfname, "w");
    if (fp == nullptr) {
        fprintf(stderr, CANNOT_OPEN, outfname, strerror(errno));
        end_process(EX_ERROR);
    }
    struct stat st;
    output_removable = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    output_name = outfname;
    output_file.reset(fp);
    fpo = fp;
}

void close_output_stream() {
    if (output_file) {
        FILE *fp = output_file.release();
        fpo = stdout;
        if (fclose(fp) != 0) write_error_exit(EX_OUTPUT);
        output_removable = false;
        output_name.clear();
        return;
    }
    // Results written to standard output must not be lost unnoticed either.
    if (fflush(stdout) != 0 || ferror(stdout)) write_error_exit(EX_OUTPUT);
}

void write_error_exit(int status) {
    output_file.reset();
    fpo = stdout;
    if (output_removable && !output_name.empty()) remove(output_name.c_str());
    output_removable = false;
    output_name.clear();
    // Leave standard output usable for the next command line of a server.
    clearerr(stdout);
    end_process(status);
}

void passthrough_begin() {
    if (!passthrough) return;
    textblock_init();
    if (trace_at_least('g', 3)) fprintf(fpo, "passthrough mode: %s\n", "cache in memory");
}

void passthrough_end() {
    if (!passthrough || textblocks == nullptr) return;
    textblock_free();
}

void write_message(int status) {
    const bool pt = passthrough;
    const bool tag_spam = status == RC_SPAM && spam_subject_tag != nullptr;
    stored_lines cursor{pt && textblocks != nullptr ? textblocks->head : nullptr};
    bool last_ended = true;
    bool tagged = false;

    if (pt) {
        const char *name = spam_header_name != nullptr ? spam_header_name : "";
        const size_t name_len = strlen(name);
        textline_t *line = cursor.next();
        while (line != nullptr) {
            // Earlier result headers and their continuation lines are dropped. An
            // empty header name matches nothing: it must not swallow the header.
            while (line != nullptr && name_len > 0 && begins_with(line, name, name_len)) {
                do line = cursor.next();
                while (line != nullptr && is_continuation(line));
            }
            if (line == nullptr || is_end_of_header(line)) break;

            if (tag_spam && line->leng >= SUBJECT_LEN &&
                strncasecmp(reinterpret_cast<const char *>(line->text), SUBJECT, SUBJECT_LEN) == 0) {
                put_bytes(line->text, SUBJECT_LEN);
                put_text(" ");
                put_text(spam_subject_tag);
                if (line->leng < SUBJECT_LEN + 1 || line->text[SUBJECT_LEN] != ' ') put_text(" ");
                put_bytes(line->text + SUBJECT_LEN, line->leng - SUBJECT_LEN);
                tagged = true;
            } else {
                put_bytes(line->text, line->leng);
            }
            last_ended = ends_with_newline(line);
            line = cursor.next();
        }
        if (!last_ended) put_text("\n");
    }

    if (pt || verbose > 0 || terse) {
        char result[FORMAT_BUFFER_SIZE];
        format_result_line(result, sizeof result);
        put_text(result);
        put_text("\n");
    }

    {
        verbosity_bump bump(pt ? 1 : 0);
        if (Rtable || verbose >= 2) scorer->report_tokens(stdout);
    }

    if (pt && !tagged && tag_spam) {
        put_text("Subject: ");
        put_text(spam_subject_tag);
        put_text("\n");
    }

    if (!pt) return;
    put_text("\n");
    last_ended = true;
    while (textline_t *line = cursor.next()) {
        put_bytes(line->text, line->leng);
        last_ended = ends_with_newline(line);
    }
    if (!last_ended) put_text("\n");
    if (fflush(fpo) != 0 || ferror(fpo)) write_error_exit(EX_OUTPUT);
}
