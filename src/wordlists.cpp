// The chain of wordlists of a run, the wordlist directory and the file mode.
#include "wordlists.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "debug.h"
#include "exit_status.h"
#include "find_home_tildeexpand.h"
#include "paths.h"
#include "vexoconfig.h"
#include "xmem.h"

wordlist_t *word_lists = nullptr;
wordlist_t *default_wordlist = nullptr;
char wordlist_mode = 'U';
const char default_wordlist_mode = 'C';
int wordlist_dir_level = 0;
int db_cachesize = 0;

ds_handle *(*wordlist_opener)(const char *, int, const char **, bool) = ds_open;

namespace {

const char *combined_names[] = {"wordlist.db"};
const char *separate_names[] = {"spamlist.db", "goodlist.db"};

constexpr const char *DEFAULT_LIST_NAME = "word";

// The directory of the newest default list. The directory and its source level
// outlive the chain: when the records were freed (at the end of the program's own
// command line), a later command line whose directory settings are all of a lower
// level gets the default list on this directory back.
std::string default_directory;

constexpr const char *NO_DIRECTORY_TEXT =
    "%s: cannot find vexosift directory.\n"
    "You must specify a directory on the command line, in the config file,\n"
    "or by %s\n"
    "Program aborting.\n";
constexpr const char *NO_DIRECTORY_HOW = "using the VEXOSIFT_DIR or HOME environment variables.";
constexpr const char *CANT_OPEN_COMBINED = "Can't open file '%s' in directory '%s',\n";
constexpr const char *CANT_OPEN_SEPARATE = "Can't open files '%s' and '%s' in directory '%s',\n";
constexpr const char *OPEN_ERROR_NUMBER = "error #%d - %s.\n";
constexpr const char *REMINDER_TEXT =
    "\nRemember to register some spam and ham messages before you\n"
    "use vexosift to evaluate mail for its probable spam status!\n";
constexpr const char *INVALID_W_TEXT = "Invalid -W option.\n";
constexpr const char *INVALID_MODE_TEXT = "Invalid wordlist mode.\n";
constexpr const char *UNKNOWN_LIST_TYPE_TEXT = "Unknown list type - '%c'\n";

bool trace_w(int above) { return debug_letter('w') && verbose > above; }

// Forgets the list's handle, closing it unless another list owns it.
void drop_handle(wordlist_t *list, bool nosync) {
    ds_handle *dsh = list->dsh;
    bool borrowed = list->dsh_borrowed;
    list->dsh = nullptr;
    list->dsh_borrowed = false;
    if (dsh != nullptr && !borrowed) ds_close(dsh, nosync);
}

void release_list(wordlist_t *list) {
    drop_handle(list, false);
    xfree(list->name);
    xfree(list->directory);
    delete list;
}

std::string join_path(const char *dir, const char *name) {
    std::vector<char> buf(strlen(dir) + strlen(name) + 2);
    build_path(buf.data(), buf.size(), dir, name);
    return buf.data();
}

// Whether every one of the names exists in dir.
bool all_files_exist(const char *dir, const char **names, int count) {
    bool all = true;
    for (int i = 0; i < count; ++i) {
        std::string path = join_path(dir, names[i]);
        struct stat sb;
        int rc = stat(path.c_str(), &sb);
        if (trace_w(1)) fprintf(dbgout, "fn: %s, rc: %d\n", path.c_str(), rc);
        if (rc != 0) all = false;
    }
    return all;
}

bool same_directory(const char *a, const char *b) {
    if (strcmp(a, b) == 0) return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Another list of the chain that holds the files of this list's directory open.
wordlist_t *open_list_on_directory_of(const wordlist_t *list) {
    for (wordlist_t *other = word_lists; other != nullptr; other = other->next)
        if (other != list && other->dsh != nullptr && !other->dsh_borrowed &&
            same_directory(other->directory, list->directory))
            return other;
    return nullptr;
}

// Tries to open one list; false with the errno of the failed open.
bool try_open(wordlist_t *list, bool write, int *error) {
    if (wordlist_mode == 'U') detect_wordlist_mode(list->directory);
    errno = 0;
    // Two handles on one Depot file would each append at their own idea of its
    // end: the second list uses the first one's handle.
    if (wordlist_t *owner = open_list_on_directory_of(list)) {
        list->dsh = owner->dsh;
        list->dsh_borrowed = true;
    } else if (wordlist_mode == 'C') {
        list->dsh = wordlist_opener(list->directory, 1, combined_names, write);
    } else if (wordlist_mode == 'S') {
        list->dsh = wordlist_opener(list->directory, 2, separate_names, write);
    } else {
        fputs(INVALID_MODE_TEXT, stderr);
        end_process(EX_ERROR);
    }
    if (list->dsh == nullptr) {
        *error = errno;
        return false;
    }
    wordcounts_t counts;
    ds_read_msgcount(list->dsh, &counts);
    list->msgcount[IX_SPAM] = counts.count[IX_SPAM];
    list->msgcount[IX_GOOD] = counts.count[IX_GOOD];
    return true;
}

// A failure other than EAGAIN: the message and the end of the process (-Q: a
// silent return).
void open_failed(const wordlist_t *list, int error) {
    if (query) return;
    if (wordlist_mode == 'S')
        fprintf(stderr, CANT_OPEN_SEPARATE, separate_names[0], separate_names[1], list->directory);
    else
        fprintf(stderr, CANT_OPEN_COMBINED, combined_names[0], list->directory);
    if (error != 0) fprintf(stderr, OPEN_ERROR_NUMBER, error, strerror(error));
    fputs(REMINDER_TEXT, stderr);
    end_process(EX_ERROR);
}

void retry_pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Splits off the next field of a "wordlist" line: it ends at a comma, blank or
// tab, and the white space after the delimiter is skipped. Empty at the end.
char *next_field(char **cursor) {
    char *start = *cursor;
    char *p = start;
    while (*p != '\0' && *p != ',' && *p != ' ' && *p != '\t') ++p;
    if (*p != '\0') {
        *p++ = '\0';
        while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    }
    *cursor = p;
    return start;
}

bool parse_ignore(const char *field) {
    if (isdigit(static_cast<unsigned char>(field[0]))) return strtol(field, nullptr, 10) != 0;
    char c = static_cast<char>(tolower(static_cast<unsigned char>(field[0])));
    return c == 't' || c == 'y';
}

}  // namespace

void report_missing_wordlist_dir() { fprintf(stderr, NO_DIRECTORY_TEXT, PROGNAME, NO_DIRECTORY_HOW); }

int set_wordlist_dir(const char *dir, int level) {
    if (trace_w(2)) fprintf(dbgout, "p: %d, s: %d\n", level, wordlist_dir_level);
    if (level < wordlist_dir_level) {
        if (default_wordlist == nullptr && !default_directory.empty()) {
            default_wordlist = add_wordlist(DEFAULT_LIST_NAME, default_directory.c_str(), 1.0, true, 1.0, false, 0,
                                            false);
            default_wordlist->dir_level = wordlist_dir_level;
        }
        return 0;
    }

    std::string directory;
    if (dir != nullptr) {
        directory = dir;
    } else {
        directory = directory_for_level(level);
        if (directory.empty()) return 0;
    }
    if (trace_w(2)) fprintf(dbgout, "d: %s\n", directory.c_str());

    if (level != wordlist_dir_level && word_lists != nullptr) free_wordlists();
    wordlist_dir_level = level;

    bool failed = ensure_directory(directory.c_str()) != 0;
    if (failed) report_missing_wordlist_dir();

    // A server that reuses its chain sets the same directory at the same level
    // on every command line: that list is the default again, not a second one.
    default_directory = directory;
    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        if (list->dir_level == level && strcmp(list->directory, directory.c_str()) == 0) {
            default_wordlist = list;
            return failed ? -1 : 0;
        }
    }
    default_wordlist = add_wordlist(DEFAULT_LIST_NAME, directory.c_str(), 1.0, true, 1.0, false, 0, false);
    default_wordlist->dir_level = level;
    return failed ? -1 : 0;
}

wordlist_t *add_wordlist(const char *name, const char *dir, double weight0, bool spam0, double weight1, bool spam1,
                         int32_t override, bool ignore) {
    auto *list = new wordlist_t{};
    list->name = xstrdup(name);
    list->directory = xstrdup(dir);
    list->weight[0] = weight0;
    list->weight[1] = weight1;
    list->slot_is_spam[0] = spam0;
    list->slot_is_spam[1] = spam1;
    list->override = override;
    list->ignore = ignore;

    wordlist_t **link = &word_lists;
    while (*link != nullptr && (*link)->override >= override) link = &(*link)->next;
    list->next = *link;
    *link = list;
    return list;
}

bool configure_wordlist(const char *value) {
    std::vector<char> line(value, value + strlen(value) + 1);
    char *cursor = line.data();
    const char *type = next_field(&cursor);
    const char *name = next_field(&cursor);
    const char *directory = next_field(&cursor);
    const char *weight0 = next_field(&cursor);
    const char *weight1 = next_field(&cursor);
    const char *override = next_field(&cursor);
    const char *ignore = next_field(&cursor);

    bool spam0 = false;
    switch (type[0]) {
        case 'b':
        case 's':
            spam0 = true;
            break;
        case 'g':
            break;
        default:
            fprintf(stderr, UNKNOWN_LIST_TYPE_TEXT, type[0]);
            break;
    }
    char *expanded = tildeexpand(directory, true);
    add_wordlist(name, expanded, strtod(weight0, nullptr), spam0, strtod(weight1, nullptr), false,
                 static_cast<int32_t>(strtol(override, nullptr, 10)), parse_ignore(ignore));
    xfree(expanded);
    return true;
}

void incr_wordlist_mode() {
    switch (wordlist_mode) {
        case 'U':
            wordlist_mode = 'C';
            break;
        case 'C':
            wordlist_mode = 'S';
            break;
        default:
            fputs(INVALID_W_TEXT, stderr);
            end_process(EX_ERROR);
    }
}

bool set_wordlist_mode(const char *value) {
    if (value[0] == 'c') {
        wordlist_mode = 'C';
        return true;
    }
    if (value[0] == 's') {
        wordlist_mode = 'S';
        return true;
    }
    return false;
}

void detect_wordlist_mode(const char *dir) {
    if (wordlist_mode != 'U') return;
    wordlist_mode = default_wordlist_mode;
    if (all_files_exist(dir, combined_names, 1)) return;
    if (all_files_exist(dir, separate_names, 2)) wordlist_mode = 'S';
}

void open_wordlist(wordlist_t *list, bool write) {
    if (list->dsh != nullptr) return;
    int error = 0;
    while (!try_open(list, write, &error)) {
        if (error != EAGAIN) {
            open_failed(list, error);
            return;
        }
        retry_pause();
    }
}

void open_wordlists(bool write) {
    for (;;) {
        bool retry = false;
        for (wordlist_t *list = word_lists; list != nullptr; list = list->next) {
            // After a retry the lists opened behind the failed one are still
            // open: a file is never opened twice by the process.
            if (list->dsh != nullptr) continue;
            int error = 0;
            if (try_open(list, write, &error)) continue;
            close_wordlists(true);
            if (error == EAGAIN) {
                retry = true;
                retry_pause();
                continue;
            }
            open_failed(list, error);
            return;  // -Q
        }
        if (!retry) return;
    }
}

void close_wordlists(bool nosync) {
    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) drop_handle(list, nosync);
}

void abandon_wordlists() {
    for (wordlist_t *list = word_lists; list != nullptr; list = list->next) {
        ds_handle *dsh = list->dsh;
        bool borrowed = list->dsh_borrowed;
        list->dsh = nullptr;
        list->dsh_borrowed = false;
        if (dsh != nullptr && !borrowed) ds_abandon(dsh);
    }
}

void free_wordlists() {
    wordlist_t *list = word_lists;
    word_lists = nullptr;
    // Nothing may point into the freed chain.
    default_wordlist = nullptr;
    while (list != nullptr) {
        wordlist_t *next = list->next;
        release_list(list);
        list = next;
    }
}
