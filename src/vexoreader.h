// The message reader: where the messages of a command line come from and where
// one message ends and the next begins.
//
// Sources: standard input, the file of -I, names given as arguments (-B) or read
// from standard input (-b); each name may be a single message, an mbox, an rmail
// or SMTP batch, a maildir or a directory of numbered files. reader_init runs at
// the start of every message loop; the SMTP expecting flag, the held lines and the
// separator carry over between command lines.
#pragma once

#include <cstdio>

#include "records.h"

extern FILE *fpin;  // the input stream; standard input unless -I or a named file

// Replaceable steps. next_message is reader_next_message, or msgcount_more once
// message-count input was met; line_reader reads one line of the current message
// into a buffer and returns the bytes appended or -1 at the end of the message.
extern bool (*next_message)();
extern int (*line_reader)(buff_t *buff);

void reader_init(int argc, char **argv);
bool reader_next_message();
void reader_done();
const char *reader_current_name();  // none (nullptr) when no name

// -I: opens the path (file or directory) as the input; "Can't read" and status 3.
void open_input_option(const char *path);
bool open_mailstore(const char *name);
