// Result formats: expand_format with its %-directives, the tag and spamicity
// format tables, terse modes and the values of the last registration.
//
// Process-wide and never reset by a command line: the format settings (format
// table of the configuration), the current tag table (the default one until -T
// makes the invariant one current), the spamicity format table and the values of
// the last registration (letters empty and counts 0 until the first).
//
// expand_format never writes past its buffer: a result that would not fit ends
// the process with "header format is too long." (status 3), and so does an
// unknown directive. The entries of spamicity_formats are print formats for one
// double; set_spamicity_formats refuses any word that is not exactly one
// floating-point conversion with literal text and "%%" around it.
#pragma once

#include <cstddef>
#include <cstdint>

extern const char *spam_header_name;   // "X-Vexosity"
extern const char *spam_subject_tag;   // none
extern const char *header_format;
extern const char *terse_format;
extern const char *log_header_format;
extern const char *log_update_format;

// Size of the buffer the result line and the registration line are built in.
inline constexpr size_t FORMAT_BUFFER_SIZE = 256;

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

// Puts the format settings, both tag tables, the spamicity formats and the
// values of the last registration back to those of a fresh process (the default
// tag table current). Nothing in a command run calls it; tests and embedders do.
void reset_format_settings();

// Whether text is a safe print format for one double: literal text, "%%", and
// exactly one conversion of f, F, e, E, g, G, a or A with flags, a width and a
// precision of at most three digits each, and an optional "l".
bool is_double_format(const char *text);
