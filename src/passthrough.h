// The output stream of a command run and the output of a message: result line,
// statistics, and with -p the message with its result header and Subject tag.
//
// The output stream lives for one command line: the -O file when -p and -O are
// both given (created or truncated), else standard output. The passthrough store
// of a message (a text block) lives from passthrough_begin to passthrough_end,
// only with -p. Any write, flush or close error on the output stream ends the
// process with status 2 after removing the -O file that this run created; the
// file is removed only when it is a regular file that the run opened, never a
// name given without -p or a device.
#pragma once

#include <cstdint>
#include <cstdio>

extern FILE *fpo;  // the output stream; standard output unless -p -O file

// Opens the output stream; "Cannot open %s: %s" and status 3 when the -O file
// cannot be opened.
void open_output_stream();
// Closes a named output file, or flushes standard output (write_error_exit on
// failure either way).
void close_output_stream();
void passthrough_begin();
void passthrough_end();
// Writes the result of one scored message (status 0 spam, 1 good, 2 unsure).
void write_message(int status);
// Removes the -O file, if any, and ends the process with the status.
[[noreturn]] void write_error_exit(int status);
