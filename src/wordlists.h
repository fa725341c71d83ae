// The chain of wordlists of a run, the wordlist directory and the file mode.
//
// The chain is sorted by override, highest first. default_wordlist is the list
// most recently made by set_wordlist_dir; registration writes token counts into
// it alone. The mode and the directory source level are process-wide and never
// reset; the chain is freed at the end of a run except in server runs after the
// first pipe command line.
#pragma once

#include <cstdint>

#include "datastore.h"

struct wordlist_t {
    wordlist_t *next;
    char *name;
    char *directory;
    ds_handle *dsh;
    uint32_t msgcount[2];
    double weight[2];
    bool slot_is_spam[2];
    int32_t override;
    bool ignore;
};

extern wordlist_t *word_lists;
extern wordlist_t *default_wordlist;
extern char wordlist_mode;          // 'U' undecided, 'C' combined, 'S' separate
extern const char default_wordlist_mode;  // 'C'
extern int wordlist_dir_level;
extern int db_cachesize;            // -k, accepted but unused

int set_wordlist_dir(const char *dir, int level);
wordlist_t *add_wordlist(const char *name, const char *dir, double weight0, bool spam0, double weight1,
                         bool spam1, int32_t override, bool ignore);
bool configure_wordlist(const char *value);  // the "wordlist" configuration line
void incr_wordlist_mode();                   // -W
bool set_wordlist_mode(const char *value);   // "wordlist_mode"; false for an unknown type
void detect_wordlist_mode(const char *dir);
void open_wordlists(bool write);
void close_wordlists(bool nosync);
void free_wordlists();
