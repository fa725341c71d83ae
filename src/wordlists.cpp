// The chain of wordlists (minimal version: no lists).
#include "wordlists.h"

wordlist_t *word_lists = nullptr;
wordlist_t *default_wordlist = nullptr;
char wordlist_mode = 'U';
const char default_wordlist_mode = 'C';
int wordlist_dir_level = 0;
int db_cachesize = 0;

int set_wordlist_dir(const char *, int) { return 0; }
wordlist_t *add_wordlist(const char *, const char *, double, bool, double, bool, int32_t, bool) { return nullptr; }
bool configure_wordlist(const char *) { return true; }
void incr_wordlist_mode() {}
bool set_wordlist_mode(const char *) { return true; }
void detect_wordlist_mode(const char *) {}
void open_wordlists(bool) {}
void close_wordlists(bool) {}
void free_wordlists() {}
