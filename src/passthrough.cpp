// Output of results (minimal version: the result line with -v only).
#include "passthrough.h"

#include "debug.h"
#include "exit_status.h"
#include "format.h"

FILE *fpo = stdout;

void open_output_stream() { fpo = stdout; }
void close_output_stream() {}
void passthrough_begin() {}
void passthrough_end() {}

void write_message(int) {
    if (verbose < 1) return;
    char line[256];
    format_result_line(line, sizeof line);
    fprintf(fpo, "%s\n", line);
}

void write_error_exit(int status) { end_process(status); }
