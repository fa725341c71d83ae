// Result formats (minimal version: the default result line only).
#include "format.h"

#include <cstdio>

#include "scorer.h"
#include "version.h"

const char *spam_header_name = "X-Vexosity";
const char *spam_subject_tag = nullptr;
const char *header_format = "%h: %c, tests=vexosift, spamicity=%p, version=%v";
const char *terse_format = "%1.1c %f";
const char *log_header_format = "%h: %c, spamicity=%p, version=%v";
const char *log_update_format = "register-%r, %w words, %m messages";

namespace {
const char *tags[3] = {"Yes", "No", "Unsure"};
}

char *expand_format(char *buf, size_t size, const char *) {
    int status = scorer->classify();
    snprintf(buf, size, "%s: %s, tests=vexosift, spamicity=%0.6f, version=%s", spam_header_name, tags[status],
             scorer->last_score(), VERSION);
    return buf;
}
char *format_result_line(char *buf, size_t size) { return expand_format(buf, size, header_format); }
char *format_log_update(char *buf, size_t size, const char *, const char *, uint32_t, uint32_t) {
    if (size > 0) buf[0] = '\0';
    return buf;
}
bool set_spamicity_tags(const char *) { return true; }
bool set_spamicity_formats(const char *) { return true; }
void set_terse_mode(int) {}
const char *spamicity_tag(int status) { return tags[status]; }
const char *spamicity_format(int) { return "%0.6f"; }
