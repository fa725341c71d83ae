// Verbosity, debug letters, test letters and the debug stream of a command run.
//
// These are option settings (-v, -x, -X, -D) kept apart from the option scanner so
// that every module can gate its traces the same way. Verbosity, the test mask and
// the debug stream are reset at the start of every command line; the debug mask
// only accumulates (letters are never cleared).
#pragma once

#include <cstdint>
#include <cstdio>

extern int verbose;            // -v count (also raised by -T)
extern uint32_t debug_mask;    // bit (letter - 'a') for each -x letter
extern uint32_t test_mask;     // bit (letter - 'A') for each -X letter and VEXOTEST
extern FILE *dbgout;           // standard error, or standard output with -D

// Debug letters of -x.
inline bool debug_letter(char letter) { return (debug_mask >> (letter - 'a')) & 1u; }
// A trace gated by a debug letter and "verbosity at least level".
inline bool trace_at_least(char letter, int level) { return debug_letter(letter) && verbose >= level; }
// Test letters of -X (only "L" has an effect: the scanner's rule trace).
inline bool test_letter(char letter) { return (test_mask >> (letter - 'A')) & 1u; }

// Resets the per-command-line part: verbosity 0, empty test mask, dbgout = stderr.
void debug_reset_for_run();
