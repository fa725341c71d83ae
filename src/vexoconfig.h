// Command-line options: the two passes around the configuration files, the
// checks, the derived settings, and the help, version and query listings.
//
// Option settings are process-wide. scan_command_line resets the per-run ones
// (run mode, verbosity, test mask, input and debug streams, the -O name, the -Q
// flag, timestamp_date, and the scorer from the remembered letter); on/off
// options and values carry over to later command lines of the server. Every
// malformed option ends the process with status 3 after its message; -h and -V
// end it with status 0.
#pragma once

#include <cstdint>

inline constexpr int OUTFNAME_SIZE = 1024;

extern uint8_t run_mode;
extern int bulk_mode;  // 0 one input, 1 -B names, 2 -b names from stdin
extern bool mbox_mode;
extern bool passthrough;
extern char outfname[OUTFNAME_SIZE];
extern bool nonspam_exits_zero;  // -e
extern bool quiet;
extern bool query;               // -Q
extern bool Rtable;              // -R
extern bool force;               // -F
extern bool combined_header_counts;  // -H
extern bool terse;
extern bool logflag;
extern const char *logtag;

// Index of the first non-option argument after scan_command_line.
extern int first_nonoption;

// Resets the option scanner (first step of a command run).
void reset_option_scanner();
void scan_command_line(int argc, char **argv);

// Letters of -x ("bcdfghlmrstw"; the first letter is lowered) and of -X or
// VEXOTEST (leading letters, any case). Bits accumulate.
void set_debug_mask(const char *letters);
void set_test_mask(const char *letters);

void print_help();       // to stderr
void print_version();    // to stderr
void query_config();     // the -Q listing, to stdout
