// The output stream of a command run and the output of a message: result line,
// statistics, and with -p the message with its result header and Subject tag.
#pragma once

#include <cstdint>
#include <cstdio>

extern FILE *fpo;  // the output stream; standard output unless -p -O file

void open_output_stream();
// Closes a named output file (write_error_exit on failure).
void close_output_stream();
void passthrough_begin();
void passthrough_end();
void write_message(int status);
// Removes the -O file, if any, and ends the process with the status.
[[noreturn]] void write_error_exit(int status);
