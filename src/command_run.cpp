// One command line of the classifier from start to end, and its message loop.
#include "command_run.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "configfile.h"
#include "datastore.h"
#include "debug.h"
#include "exit_status.h"
#include "mime.h"
#include "passthrough.h"
#include "paths.h"
#include "records.h"
#include "register.h"
#include "rstats.h"
#include "scorer.h"
#include "token.h"
#include "version.h"
#include "vexoconfig.h"
#include "vexoreader.h"
#include "wordhash.h"
#include "wordlists.h"

// Runs a command line in a fixed order: options are scanned, wordlists opened, messages read and
// then scored or registered, and everything is closed again. run_command_line does the setup and
// teardown around process_messages, while a run_scope object takes over the cleanup when an
// exception cuts the run short. The steps share process-wide settings such as run_mode and
// passthrough, so nothing that depends on them may move ahead of scan_command_line.
// pipe_run_started outlives the run and decides whether the wordlists are freed at its end.
bool pipe_run_started = false;

namespace {

using table_ptr = std::unique_ptr<token_table_t, token_table_deleter>;

std::string run_progname;

// Releases what a run holds when it ends by an exception, so that a server run
// that failed leaves the process clean for the next one. What the run wrote to
// its wordlists is dropped: a registration is saved whole or not at all. Nothing
// here may throw.
struct run_scope {
    bool finished = false;
    // Runs during stack unwinding, where a second exception leaving it would terminate the
    // process; hence the catch-all.
    ~run_scope() {
        if (finished) return;
        try {
            passthrough_end();
            stats_clear();
            reader_done();
            close_output_stream();
            abandon_wordlists();
            if (!pipe_run_started) free_wordlists();
            ds_free_msgcount_token();
            mime_pop_all();
            token_release();
        } catch (...) {
        }
    }
};

void ensure_exit_hook() {
    // A server process comes through here once per command line, and without the flag each pass
    // would add another exit handler.
    static bool installed = false;
    if (installed) return;
    installed = true;
    atexit(close_wordlists_at_exit);
}

}  // namespace

void close_wordlists_at_exit() {
    try {
        close_wordlists(false);
    } catch (...) {
    }
}

// exit_zero changes only the ham and unsure results; an unexpected code still gives 3.
int command_status(int loop_status, bool exit_zero) {
    switch (loop_status) {
        case RC_SPAM:
        case RC_NONE:
            return 0;
        case RC_HAM:
        case RC_UNSURE:
            return exit_zero ? 0 : loop_status;
        default:
            fprintf(dbgout, "Unexpected status code - %d\n", loop_status);
            return 3;
    }
}

int run_command_line(int argc, char **argv, bool server_run) {
    run_scope scope;

    reset_option_scanner();
    run_progname = make_progname(BASE_PROGNAME, "db");
    scan_command_line(argc, argv);

    open_wordlists(run_mode != RM_CLASSIFY);

    // Set only after scanning and opening have succeeded. If the first server run fails earlier,
    // the flag stays false, run_scope frees the wordlists and the next run sets everything up
    // again.
    if (server_run && !pipe_run_started) {
        // Later pipe command lines are served from the state this one sets up.
        suppress_config_file = true;
        pipe_run_started = true;
    }

    open_output_stream();
    int loop_status = process_messages(argc - first_nonoption, argv + first_nonoption);
    int status = command_status(loop_status, nonspam_exits_zero);

    // Closing comes before finished is set, so an exception thrown here still goes through
    // run_scope.
    close_wordlists(false);
    if (!pipe_run_started) free_wordlists();
    ds_free_msgcount_token();
    mime_pop_all();
    token_release();
    scope.finished = true;
    return status;
}

int process_messages(int argc, char **argv) {
    const bool registering = (run_mode & RM_REGISTER_MASK) != 0;
    // With passthrough each message is registered by itself with a count of 1, before it is
    // scored; otherwise the messages are merged and registered together after the loop.
    const bool register_each = registering && passthrough;
    const bool accumulate = registering && !passthrough;
    const bool score_each = passthrough || Rtable || (run_mode & (RM_CLASSIFY | RM_UPDATE)) != 0;
    const uint8_t actions = run_mode & RM_REGISTER_MASK;

    table_ptr run_table;
    if (accumulate) run_table.reset(token_table_create());

    ensure_exit_hook();
    scorer->prepare();

    if (query) {
        query_config();
        end_process(EX_OK);
    }

    reader_init(argc, argv);
    int loop_status = RC_NONE;
    long message_count = 0;

    while (next_message()) {
        message_count += 1;
        table_ptr message(token_table_create());
        passthrough_begin();
        collect_words(message.get());

        if (registering && debug_letter('r') && verbose >= 2) fprintf(dbgout, "Message #%ld\n", message_count);
        if (register_each) apply_registration(actions, message.get(), 1);
        if (accumulate) token_table_merge(run_table.get(), message.get(), nullptr);

        if (score_each) {
            scorer->score_message(message.get(), nullptr);
            // Overwritten for each message, so the last one decides the status: spam followed by
            // ham returns RC_HAM.
            loop_status = scorer->classify();
            // The message's own result picks the list it is added to; an unsure message is added
            // to neither.
            if (run_mode & RM_UPDATE) {
                if (loop_status == RC_SPAM) apply_registration(RM_REG_SPAM, message.get(), 1);
                if (loop_status == RC_HAM) apply_registration(RM_REG_GOOD, message.get(), 1);
            }
            const char *name = reader_current_name();
            if (verbose >= 1 && !passthrough && !quiet && name != nullptr) fprintf(fpo, "%s ", name);
            write_message(loop_status);
        }

        message.reset();
        stats_clear();
        passthrough_end();
    }

    reader_done();
    close_output_stream();

    // Three messages give one call with the merged table and a count of 3. An exception inside the
    // loop skips this, so nothing accumulated is registered.
    if (accumulate) {
        token_table_sort(run_table.get());
        apply_registration(actions, run_table.get(), static_cast<uint32_t>(message_count));
    }
    return loop_status;
}
