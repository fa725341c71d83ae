// Line buffer (buff_t) and bounded line reading.
//
// A buff_t is a window on a caller's byte array into which the message reader
// appends one line at a time; it owns its array only after buff_add_word had to
// enlarge it. read_line_bounded never writes past the size it is given; a stream
// read error ends the process with status 3 ("stdin: <error>").
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

void buff_init(buff_t *buff, unsigned char *bytes, uint32_t used, uint32_t size);
// Reads one line into the free space; returns the count appended or -1.
int buff_fill_line(buff_t *buff, FILE *fp);
// The same, reading at most limit bytes.
int buff_fill_line_max(buff_t *buff, FILE *fp, uint32_t limit);
// Appends a word, enlarging the array when needed; `read` marks where it begins.
void buff_add_word(buff_t *buff, const wordtext_t *word);
// Writes the last line read (at most width bytes, padded; all with width 0).
void buff_puts(const buff_t *buff, int width, FILE *fp);

// Reads one line of at most size (no_nul) or size-1 bytes; -1 at end of file.
int read_line_bounded(unsigned char *buf, int size, FILE *fp, bool no_nul);
inline int read_line(unsigned char *buf, int size, FILE *fp) { return read_line_bounded(buf, size, fp, false); }
