// Every process-wide setting back to what a fresh process has: for tests and
// fuzz harnesses that run many command lines or messages in one process.
#pragma once

#include <cstdio>

#include "charset.h"
#include "configfile.h"
#include "datastore.h"
#include "debug.h"
#include "degen.h"
#include "fisher.h"
#include "format.h"
#include "lexer.h"
#include "passthrough.h"
#include "register.h"
#include "rstats.h"
#include "scorer.h"
#include "token.h"
#include "vexoconfig.h"
#include "vexoreader.h"
#include "wordlists.h"

namespace vexotest {

// Every setting that the options, the configuration and the tokenizer read,
// back to what a fresh process has; what a run left open or allocated is
// released.
inline void reset_settings() {
    run_mode = 0;
    bulk_mode = 0;
    mbox_mode = passthrough = nonspam_exits_zero = quiet = query = Rtable = force = false;
    combined_header_counts = terse = logflag = false;
    outfname[0] = '\0';
    store_string_setting(&logtag, nullptr);
    verbose = 0;
    debug_mask = test_mask = 0;
    dbgout = stderr;
    fpo = stdout;
    min_dev = robs = robx = spam_cutoff = ham_cutoff = 0;
    thresh_stats = thresh_rtable = 0;
    thresh_index = 0;
    binary_mode = ternary_mode = false;
    spam_msg_total = good_msg_total = 0;
    scorer_chosen_cmdline = false;
    algorithm_letter = 'f';
    scorer = &fisher_scorer;
    suppress_config_file = false;
    user_config_file = "~/.vexosift.cf";
    charset_default = "us-ascii";
    strict_check = ignore_case = false;
    header_line_markup = tokenize_html_tags = true;
    tokenize_html_script = block_on_subnets = replace_nonascii_characters = false;
    msgcount_mode = false;
    lexer = &main_lexer;
    next_message = reader_next_message;
    degen_enabled = false;
    degen_first_match = true;
    db_cachesize = 0;
    free_wordlists();
    wordlist_dir_level = 0;
    wordlist_mode = 'U';
    stats_in_header = true;
    stats_prefix = "  ";
    timestamp = true;
    update_dir = nullptr;
    header_ended = false;
    reset_format_settings();
}

}  // namespace vexotest
