// Line buffer (buff_t) and bounded line reading.
//
// A buff_t is a window on a caller's byte array into which the message reader
// appends one line at a time. It owns its array only after buff_add_word had to
// enlarge it: the enlarged copy is this module's (buff_release frees it), the
// caller's original array is never reallocated or freed. read_line_bounded never
// writes past the size it is given and returns a long line in pieces; no room at
// all ends the process ("Invalid buffer size, exiting.", status 3), and so does a
// read error on the stream ("stdin: <system error text>", status 3, whatever the
// stream). No other process-wide state than the set of enlarged arrays.
#pragma once

#include <cstdint>
#include <cstdio>

#include "records.h"

void buff_init(buff_t *buff, unsigned char *bytes, uint32_t used, uint32_t size);
// Reads one line (or the piece that fits) into the free space, with no room
// kept for a NUL; returns the count appended or -1 at end of file.
int buff_fill_line(buff_t *buff, FILE *fp);
// The same, reading at most limit bytes.
int buff_fill_line_max(buff_t *buff, FILE *fp, uint32_t limit);
// Appends a word, enlarging the array when needed; `read` marks where it begins.
// A NUL follows the text when there is room.
void buff_add_word(buff_t *buff, const wordtext_t *word);
// Frees the array if buff_add_word enlarged it (the window becomes empty).
void buff_release(buff_t *buff);
// Writes the last line read (at most width bytes, padded; all with width 0).
void buff_puts(const buff_t *buff, int width, FILE *fp);

// Reads one line of at most size (no_nul) or size-1 bytes, stopping after a
// newline; stores a NUL behind the bytes when fewer than size were stored.
// Returns the count (NUL not counted), or -1 at end of file.
int read_line_bounded(unsigned char *buf, int size, FILE *fp, bool no_nul);
inline int read_line(unsigned char *buf, int size, FILE *fp) { return read_line_bounded(buf, size, fp, false); }
