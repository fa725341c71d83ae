// Verbosity, debug letters, test letters and the debug stream.
#include "debug.h"

int verbose = 0;
uint32_t debug_mask = 0;
uint32_t test_mask = 0;
FILE *dbgout = stderr;

void debug_reset_for_run() {
    verbose = 0;
    test_mask = 0;
    dbgout = stderr;
}
