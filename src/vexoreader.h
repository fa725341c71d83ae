// The message reader: where the messages of a command line come from and where
// one message ends and the next begins.
//
// Sources: standard input, the file or directory of -I, names given as arguments
// (-B) or read from standard input (-b); each name may be a single message, an
// mbox, an rmail or SMTP batch, a maildir or a directory of numbered files. The
// separator of a file is chosen from its first byte.
//
// State. reader_init sets the per-run state up again for every command line (the
// -I set-up made just before it is kept). What belongs to a stream lives with the
// stream: standard input keeps its reading state (a separator line held back for
// the next message, the first-separator, empty-line and SMTP flags, an rmail byte
// count) for the whole process, so a later command line goes on where the last
// one stopped; a named file starts afresh each time it is opened. The separator
// of the last file whose first byte matched, and the mailbox mode that a
// registration run sets, stay for the process.
//
// Failures: an unusable -I path ends the run (status 3); a name that cannot be
// examined or opened ends the run's input; a directory or a file inside one that
// cannot be opened is reported and skipped; a read error ends the run (status 3,
// from the line buffer module).
#pragma once

#include <cstdio>

#include "records.h"

extern FILE *fpin;  // the input stream; standard input unless -I or a named file

// Replaceable steps. next_message is reader_next_message, or msgcount_more once
// message-count input was met; line_reader reads one line (or the piece that
// fits) of the current message into a buffer and returns the bytes appended, or
// -1 at the end of the message.
extern bool (*next_message)();
extern int (*line_reader)(buff_t *buff);

void reader_init(int argc, char **argv);
bool reader_next_message();
// Closes the input stream unless it is standard input, and any open directory.
void reader_done();
const char *reader_current_name();  // none (nullptr) when no name

// -I: opens the path (file or directory) as the input; "Can't read" and status 3.
void open_input_option(const char *path);
bool open_mailstore(const char *name);
