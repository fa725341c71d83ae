// Registration: adding a message's tokens and message count to the wordlists.
#include "register.h"

#include <cstdio>

#include "datastore.h"
#include "debug.h"
#include "exit_status.h"
#include "format.h"
#include "paths.h"
#include "vexoconfig.h"
#include "wordlists.h"
#include "xmem.h"

// Turns the action bits into one count slot to add to and one to subtract from, then applies them
// in two stages. Token records change in the default wordlist alone, while message counts change
// in each open list of the chain. The switch to the update directory comes first, because it
// decides which list is the default. The run mode carries the actions from before the first record
// is read until the function returns.
const char *update_dir = nullptr;

namespace {

constexpr int NO_SLOT = -1;

// The actions ride in the run-mode byte while a registration writes.
class run_mode_actions {
  public:
    // Keeps the whole old byte instead of clearing the action bits later, since some of those bits
    // may have been set before the call and must survive it.
    explicit run_mode_actions(uint8_t actions) : saved_(run_mode) { run_mode |= actions; }
    ~run_mode_actions() { run_mode = saved_; }
    run_mode_actions(const run_mode_actions &) = delete;
    run_mode_actions &operator=(const run_mode_actions &) = delete;

  private:
    uint8_t saved_;
};

const char *plural(uint32_t n) { return n == 1 ? "" : "s"; }

// The update directory's wordlist takes over as the default list, open for
// writing from now on.
void use_update_dir() {
    if (set_wordlist_dir(update_dir, LEVEL_UPDATE_DIR) != 0) end_process(EX_ERROR);
    if (default_wordlist != nullptr) open_wordlist(default_wordlist, true);
}

}  // namespace

void apply_registration(uint8_t actions, token_table_t *table, uint32_t message_count) {
    if (update_dir != nullptr) use_update_dir();

    int add = NO_SLOT;
    int subtract = NO_SLOT;
    const char *reg_letters = "";
    const char *unreg_letters = "";
    // When both bits of one kind are set, the later one wins.
    if (actions & RM_REG_SPAM) {
        add = IX_SPAM;
        reg_letters = "s";
    }
    if (actions & RM_REG_GOOD) {
        add = IX_GOOD;
        reg_letters = "n";
    }
    if (actions & RM_UNREG_SPAM) {
        subtract = IX_SPAM;
        unreg_letters = "S";
    }
    if (actions & RM_UNREG_GOOD) {
        subtract = IX_GOOD;
        unreg_letters = "N";
    }

    const uint32_t words = table != nullptr ? table->distinct : 0;
    // A message without tokens is not counted either, so the message totals do not move without
    // token counts behind them.
    if (words == 0) message_count = 0;
    char log_text[256];
    format_log_update(log_text, sizeof log_text, unreg_letters, reg_letters, words, message_count);
    if (verbose >= 1)
        fprintf(dbgout, "# %u word%s, %u message%s\n", words, plural(words), message_count, plural(message_count));

    run_mode_actions mode(actions);

    if (words > 0) {
        // Checked only when there are tokens to write; a registration without tokens goes on
        // without a default list.
        if (default_wordlist == nullptr || default_wordlist->dsh == nullptr) {
            report_missing_wordlist_dir();
            end_process(EX_ERROR);
        }
        ds_handle *dsh = default_wordlist->dsh;
        for (token_node_t *node = token_table_first(table); node != nullptr; node = token_table_next(table)) {
            wordcounts_t counts;
            ds_read(dsh, node->text, &counts);
            const int32_t occurrences = node->entry->occurrences;
            // Both changes share one read and one write. Moving a message from good to spam with 2
            // occurrences turns spam 4, good 3 into spam 6, good 1.
            if (add != NO_SLOT) counts.count[add] += static_cast<uint32_t>(occurrences);
            if (subtract != NO_SLOT) {
                // Worked out in 64 signed bits so that going below zero is visible: 3 minus 5
                // gives -2 and is stored as 0, where unsigned 32-bit arithmetic would wrap to a
                // huge count.
                const int64_t left = static_cast<int64_t>(counts.count[subtract]) - occurrences;
                counts.count[subtract] = left < 0 ? 0 : static_cast<uint32_t>(left);
            }
            ds_write(dsh, node->text, &counts);
        }
    }

    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        if (list->dsh == nullptr) continue;
        wordcounts_t counts;
        ds_read_msgcount(list->dsh, &counts);
        // The stored totals replace whatever msgcount held, so the change builds on the
        // datastore's figures, and the copy in memory ends up equal to the record written below.
        list->msgcount[IX_SPAM] = counts.count[IX_SPAM];
        list->msgcount[IX_GOOD] = counts.count[IX_GOOD];
        if (add != NO_SLOT) list->msgcount[add] += message_count;
        if (subtract != NO_SLOT)
            list->msgcount[subtract] =
                list->msgcount[subtract] > message_count ? list->msgcount[subtract] - message_count : 0;
        counts.count[IX_SPAM] = list->msgcount[IX_SPAM];
        counts.count[IX_GOOD] = list->msgcount[IX_GOOD];
        ds_write_msgcount(list->dsh, &counts);
        ds_flush(list->dsh);
        if (debug_letter('r') && verbose > 1)
            fprintf(dbgout, "%s: list %s - %ul spam, %ul good\n", PROGNAME, list->name, list->msgcount[IX_SPAM],
                    list->msgcount[IX_GOOD]);
    }
}
