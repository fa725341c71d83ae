// The chain of wordlists of a run, the wordlist directory and the file mode.
//
// The chain is sorted by override, highest first (equal overrides keep the order
// of definition). default_wordlist is the list most recently made (or, for the
// same directory and level, found again) by set_wordlist_dir; registration writes
// token counts into it alone. The chain owns every record and every open
// ds_handle: close_wordlists closes them (safe to repeat), free_wordlists closes
// what is still open and frees the records and clears default_wordlist. Lists
// on the same directory share one handle, so no file is opened twice.
//
// Process-wide and never reset: the mode ('U' undecided until -W, the
// "wordlist_mode" key or detection at open decides), and the level of the
// setting that chose the directory (a call at a lower level changes nothing; a
// call at another level replaces the chain). The chain is freed at the end of a
// run except in server runs after the first pipe command line.
//
// Failures: an unusable directory prints the "cannot find vexosift directory"
// text and set_wordlist_dir returns -1 (callers end with status 3); a list that
// cannot be opened prints the "Can't open" text with the reminder and ends the
// process with status 3 (silently returns with -Q; retries when the open
// reported EAGAIN); a third -W ends with status 3.
#pragma once

#include <cstdint>

#include "datastore.h"

struct wordlist_t {
    wordlist_t *next;
    char *name;
    char *directory;
    ds_handle *dsh;        // open while a run uses the list
    uint32_t msgcount[2];  // message counts, index 0 spam, 1 good
    double weight[2];      // weight of count slot 0 and slot 1
    bool slot_is_spam[2];  // whether the count of a slot counts as spam in lookups
    int32_t override;      // precedence, highest first
    bool ignore;           // lookup over the chain stops at this list
    int dir_level;         // level of set_wordlist_dir that made it; 0 for "wordlist" lines
    bool dsh_borrowed;     // dsh is another list's handle on the same directory
};

extern wordlist_t *word_lists;
extern wordlist_t *default_wordlist;
extern char wordlist_mode;                // 'U' undecided, 'C' combined, 'S' separate
extern const char default_wordlist_mode;  // 'C'
extern int wordlist_dir_level;
extern int db_cachesize;  // -k, accepted but unused

int set_wordlist_dir(const char *dir, int level);
wordlist_t *add_wordlist(const char *name, const char *dir, double weight0, bool spam0, double weight1, bool spam1,
                         int32_t override, bool ignore);
bool configure_wordlist(const char *value);  // the "wordlist" configuration line
void incr_wordlist_mode();                   // -W
// "wordlist_mode": "c..." combined, "s..." separate; false (and no change) for
// anything else, which the caller reports.
bool set_wordlist_mode(const char *value);
void detect_wordlist_mode(const char *dir);
void open_wordlists(bool write);
void close_wordlists(bool nosync);
// Closes every open list, discarding what the run wrote: a run that ended by an
// error registers nothing.
void abandon_wordlists();
void free_wordlists();

// Opens one list of the chain that is not open yet (detecting the mode first
// when it is undecided), with the failure handling of open_wordlists.
void open_wordlist(wordlist_t *list, bool write);
// The "cannot find vexosift directory" text, on standard error.
void report_missing_wordlist_dir();

// The opener used for every list: ds_open. Tests replace it to simulate failures.
extern ds_handle *(*wordlist_opener)(const char *dir, int count, const char **names, bool write);
