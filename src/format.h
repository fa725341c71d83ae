// Result formats: expand_format with its %-directives, the tag and spamicity
// format tables, terse modes and the values of the last registration.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char *spam_header_name;   // "X-Vexosity"
extern const char *spam_subject_tag;   // none
extern const char *header_format;
extern const char *terse_format;
extern const char *log_header_format;
extern const char *log_update_format;

char *expand_format(char *buf, size_t size, const char *format);
char *format_result_line(char *buf, size_t size);
char *format_log_update(char *buf, size_t size, const char *unreg, const char *reg, uint32_t words,
                        uint32_t msgs);
bool set_spamicity_tags(const char *value);
bool set_spamicity_formats(const char *value);
void set_terse_mode(int count);
// The entries of the current tag and spamicity-format tables.
const char *spamicity_tag(int status);
const char *spamicity_format(int status);
