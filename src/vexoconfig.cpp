// Command-line options (minimal version: no options are read).
#include "vexoconfig.h"

#include <cstdio>

#include "debug.h"
#include "exit_status.h"
#include "records.h"

uint8_t run_mode = 0;
int bulk_mode = 0;
bool mbox_mode = false;
bool passthrough = false;
char outfname[OUTFNAME_SIZE] = "";
bool nonspam_exits_zero = false;
bool quiet = false;
bool query = false;
bool Rtable = false;
bool force = false;
bool combined_header_counts = false;
bool terse = false;
bool logflag = false;
const char *logtag = nullptr;
int first_nonoption = 1;

void reset_option_scanner() { first_nonoption = 1; }

void scan_command_line(int argc, char **argv) {
    debug_reset_for_run();
    run_mode = RM_CLASSIFY;
    if (argc > 1) {
        fprintf(stderr, "Extra arguments given, first: %s. Aborting.\n", argv[1]);
        end_process(EX_ERROR);
    }
}

void set_debug_mask(const char *) {}
void set_test_mask(const char *) {}
void print_help() {}
void print_version() {}
void query_config() {}
