// Configuration files and the typed parameter tables (see configfile.h).
#include "configfile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "charset.h"
#include "datastore.h"
#include "debug.h"
#include "exit_status.h"
#include "find_home_tildeexpand.h"
#include "format.h"
#include "lexer.h"
#include "paths.h"
#include "register.h"
#include "rstats.h"
#include "scorer.h"
#include "token.h"
#include "vexoconfig.h"
#include "wordlists.h"
#include "xmem.h"

// Turns configuration lines into settings. read_config_files picks the files, read_config_file
// splits each line into key and value, and offer_to_table looks for a matching row, whose type
// tells set_config_value how to convert the value and where to put it. String values pass through
// store_string_setting, which tracks the copies it made so that it frees only those. Files are
// read in sequence into the same settings, so a later line overrides an earlier one.
const char *user_config_file = "~/.vexosift.cf";
bool suppress_config_file = false;

namespace {

// The file is read in pieces of this many bytes (NUL included): a longer line is
// handled as several lines.
constexpr int CONFIG_PIECE = 200;

constexpr const char *BAD_PARAMETER = "%s:%d:  Error - bad parameter in '%s ... %s'\n";
constexpr const char *READ_ERROR = "Error reading file \"%s\"\n.";
constexpr const char *INVALID_BOOLEAN = "Invalid boolean value - %s\n";
constexpr const char *UNKNOWN_WORDLIST_TYPE = "Unknown wordlist type - '%s'.\n";

// The "algorithm" key: only the first letter counts. Once a command line has
// chosen the scorer the key is accepted and does nothing.
bool set_algorithm(const char *value) {
    // The cast to unsigned char is needed because tolower is undefined for negative char values. A
    // false result makes the caller treat the value as refused.
    return choose_scorer(static_cast<char>(tolower(static_cast<unsigned char>(value[0]))), false);
}

// The copies stay valid until the process ends (settings are read until then),
// so the map is never destroyed.
std::map<const char **, char *> &owned_strings() {
    // Keyed by the address of the setting: an entry means the setting now holds a heap copy that
    // may be freed, and no entry means it holds something else, such as its built-in literal.
    static auto *owned = new std::map<const char **, char *>;
    return *owned;
}

// Cuts a numeric value at its first "#" together with the blanks and tabs that
// come before it.
std::string cut_comment(const char *value) {
    // For "12  # days" the hash is at index 4 and end moves back to 2, giving "12". A value that
    // starts with "#" becomes empty, which both number parsers refuse.
    std::string v = value;
    size_t hash = v.find('#');
    if (hash == std::string::npos) return v;
    size_t end = hash;
    while (end > 0 && (v[end - 1] == ' ' || v[end - 1] == '\t')) --end;
    return v.substr(0, end);
}

bool parse_integer(const char *value, int *out) {
    std::string v = cut_comment(value);
    const char *start = v.c_str();
    char *end = nullptr;
    errno = 0;
    long n = strtol(start, &end, 10);
    // The whole text must be a number: "12abc" stops at "a" and is refused, and an empty text
    // leaves end at start. errno catches overflow of long, and the range test catches values such
    // as 3000000000 where long is wider than int. On failure *out is left untouched.
    if (end == start || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) return false;
    *out = static_cast<int>(n);
    return true;
}

// A number up to the end or up to a comma (the rest after a comma is ignored).
bool parse_floating(const char *value, double *out) {
    std::string v = cut_comment(value);
    const char *start = v.c_str();
    char *end = nullptr;
    errno = 0;
    double d = strtod(start, &end);
    // "0.9,0.5" stops at the comma and yields 0.9, while "0.9 x" is refused because a blank is
    // neither the end nor a comma.
    if (end == start || (*end != '\0' && *end != ',') || errno != 0) return false;
    *out = d;
    return true;
}

// set_config_value dereferences addr and calls func without testing them, so it relies on this
// check being made first.
bool has_target(const parm_desc *row) {
    switch (row->type) {
        case CP_DIRECTORY:
        case CP_WORDLIST:
            return true;
        case CP_FUNCTION:
            return row->func != nullptr;
        default:
            return row->addr != nullptr;
    }
}

// Looked up again for every line, so a scorer chosen partway through a file brings in its own
// table from the next line on.
const parm_desc *scorer_table() { return scorer != nullptr ? scorer->settings_table : nullptr; }

// Offers the value to the first row of the table whose key is the key; true
// when that row took it.
bool offer_to_table(const parm_desc *table, const char *key, const char *value, int level) {
    if (table == nullptr) return false;
    for (const parm_desc *row = table; row->name != nullptr; ++row) {
        if (trace_at_least('c', 3)) fprintf(dbgout, "Testing:  %s\n", row->name);
        if (strcmp(key, row->name) != 0) continue;
        // Keys match exactly, including case. A refused value ends the search of this table, and
        // the caller goes on to the next one.
        if (!set_config_value(row, value, level)) return false;
        if (trace_at_least('c', 2)) fprintf(dbgout, "%s\n", "   Found it!");
        return true;
    }
    return false;
}

struct file_closer {
    // A bad value can end the run by an exception from inside the read loop; holding the file in a
    // unique_ptr closes it then too. The deleter is not called for a null pointer, so a failed
    // fopen is no problem.
    void operator()(FILE *fp) const { fclose(fp); }
};
struct xfree_deleter {
    void operator()(char *p) const { xfree(p); }
};

}  // namespace

// Rows in the order of the documentation; keys of the other scorers' tables are
// accepted here without a target.
const parm_desc general_parms[] = {
    {"stats_in_header", CP_BOOLEAN, &stats_in_header, nullptr},
    {"user_config_file", CP_STRING, &user_config_file, nullptr},
    {"algorithm", CP_FUNCTION, nullptr, set_algorithm},
    {"vexosift_dir", CP_DIRECTORY, nullptr, nullptr},
    {"wordlist", CP_FUNCTION, nullptr, configure_wordlist},
    {"update_dir", CP_STRING, &update_dir, nullptr},
    {"min_dev", CP_DOUBLE, &min_dev, nullptr},
    {"spam_cutoff", CP_DOUBLE, &spam_cutoff, nullptr},
    {"thresh_stats", CP_DOUBLE, &thresh_stats, nullptr},
    {"thresh_index", CP_FUNCTION, nullptr, nullptr},
    {"thresh_rtable", CP_FUNCTION, nullptr, nullptr},
    {"robx", CP_FUNCTION, nullptr, nullptr},
    {"robs", CP_FUNCTION, nullptr, nullptr},
    {"ham_cutoff", CP_FUNCTION, nullptr, nullptr},
    {"block_on_subnets", CP_BOOLEAN, &block_on_subnets, nullptr},
    {"charset_default", CP_STRING, &charset_default, nullptr},
    {"timestamp", CP_BOOLEAN, &timestamp, nullptr},
    {"replace_nonascii_characters", CP_BOOLEAN, &replace_nonascii_characters, nullptr},
    {"header_line_markup", CP_BOOLEAN, &header_line_markup, nullptr},
    {"strict_check", CP_BOOLEAN, &strict_check, nullptr},
    {"ignore_case", CP_BOOLEAN, &ignore_case, nullptr},
    {"tokenize_html_tags", CP_BOOLEAN, &tokenize_html_tags, nullptr},
    {"tokenize_html_script", CP_BOOLEAN, &tokenize_html_script, nullptr},
    {"db_cachesize", CP_INTEGER, &db_cachesize, nullptr},
    {"wordlist_mode", CP_WORDLIST, nullptr, nullptr},
    {"terse", CP_BOOLEAN, &terse, nullptr},
    {nullptr, CP_BOOLEAN, nullptr, nullptr},
};

// The last table searched. addr is an untyped pointer, so each CP_STRING row must point at a const
// char * variable, and new rows belong before the null-name row that stops the search.
const parm_desc format_parms[] = {
    {"spam_header_name", CP_STRING, &spam_header_name, nullptr},
    {"spam_subject_tag", CP_STRING, &spam_subject_tag, nullptr},
    {"header_format", CP_STRING, &header_format, nullptr},
    {"terse_format", CP_STRING, &terse_format, nullptr},
    {"log_header_format", CP_STRING, &log_header_format, nullptr},
    {"log_update_format", CP_STRING, &log_update_format, nullptr},
    {"spamicity_tags", CP_FUNCTION, nullptr, set_spamicity_tags},
    {"spamicity_formats", CP_FUNCTION, nullptr, set_spamicity_formats},
    {nullptr, CP_BOOLEAN, nullptr, nullptr},
};

void store_string_setting(const char **target, const char *value) {
    auto &owned = owned_strings();
    // Copied before the old string is released, because value may point into that very string.
    char *copy = value != nullptr ? xstrdup(value) : nullptr;
    auto it = owned.find(target);
    if (it != owned.end()) {
        xfree(it->second);
        owned.erase(it);
    }
    if (copy != nullptr) owned[target] = copy;
    *target = copy;
}

bool set_config_value(const parm_desc *row, const char *value, int level) {
    // Reporting success here makes the line count as taken, so a key meant for another scorer
    // raises no error.
    if (!has_target(row)) return true;
    const bool trace = trace_at_least('c', 3);

    switch (row->type) {
        case CP_BOOLEAN: {
            bool b;
            // Only the first character counts, in either case: "yes", "True" and "1" all work, but
            // "on" ends the process, as does an empty value such as the one in "terse =".
            switch (toupper(static_cast<unsigned char>(value[0]))) {
                case '0':
                case 'F':
                case 'N':
                    b = false;
                    break;
                case '1':
                case 'T':
                case 'Y':
                    b = true;
                    break;
                default:
                    fprintf(stderr, INVALID_BOOLEAN, value);
                    end_process(EX_ERROR);
            }
            *static_cast<bool *>(row->addr) = b;
            if (trace) fprintf(dbgout, "%s -> %s\n", row->name, b ? "Yes" : "No");
            return true;
        }
        case CP_INTEGER: {
            int n;
            // A refused number leaves the setting at its previous value.
            if (!parse_integer(value, &n)) return false;
            *static_cast<int *>(row->addr) = n;
            if (trace) fprintf(dbgout, "%s -> %d\n", row->name, n);
            return true;
        }
        case CP_DOUBLE: {
            double d;
            if (!parse_floating(value, &d)) return false;
            *static_cast<double *>(row->addr) = d;
            if (trace) fprintf(dbgout, "%s -> %f\n", row->name, d);
            return true;
        }
        case CP_CHAR:
            *static_cast<char *>(row->addr) = value[0];
            if (trace) fprintf(dbgout, "%s -> '%c'\n", row->name, value[0]);
            return true;
        case CP_STRING:
            store_string_setting(static_cast<const char **>(row->addr), value);
            if (trace) fprintf(dbgout, "%s -> '%s'\n", row->name, value);
            return true;
        case CP_DIRECTORY: {
            std::unique_ptr<char, xfree_deleter> dir(tildeexpand(value, true));
            if (trace) fprintf(dbgout, "%s -> '%s'\n", row->name, dir.get());
            if (set_wordlist_dir(dir.get(), level) != 0) end_process(EX_ERROR);
            return true;
        }
        case CP_WORDLIST:
            // Unlike booleans this test is case-sensitive. It looks at the first letter only, but
            // the whole value is handed on.
            if (value[0] != 'c' && value[0] != 's') {
                fprintf(stderr, UNKNOWN_WORDLIST_TYPE, value);
                end_process(EX_ERROR);
            }
            set_wordlist_mode(value);
            if (trace) fprintf(dbgout, "%s -> '%s'\n", row->name, value);
            return true;
        case CP_FUNCTION: {
            bool ok = row->func(value);
            if (trace) fprintf(dbgout, "%s -> '%s'\n", row->name, value);
            return ok;
        }
    }
    return false;
}

bool read_config_file(const char *name, bool tilde_expand, bool warn_on_error, int level) {
    // Messages below use this separate string rather than name: a user_config_file line in the
    // file being read can make store_string_setting free the string that name points to.
    std::unique_ptr<char, xfree_deleter> path(tildeexpand(name, tilde_expand));
    std::unique_ptr<FILE, file_closer> fp(fopen(path.get(), "r"));
    if (!fp) {
        if (trace_at_least('c', 1)) fprintf(dbgout, "Cannot open %s: %s\n", path.get(), strerror(errno));
        return false;
    }
    if (trace_at_least('c', 1)) fprintf(dbgout, "Reading %s\n", path.get());

    bool error = false;
    int lineno = 0;
    char line[CONFIG_PIECE];
    while (fgets(line, sizeof line, fp.get()) != nullptr) {
        // Counts pieces, not lines: a 250-character line arrives as two pieces and advances the
        // number by two.
        ++lineno;
        // Only the first column is tested, so an indented "#" is not a comment and is reported as
        // a bad parameter.
        if (line[0] == '#' || line[0] == ';' || line[0] == '\n') continue;

        size_t len = strlen(line);
        // Strips the newline along with trailing blanks, tabs and carriage returns, so a string
        // value cannot end in a blank.
        while (len > 0) {
            unsigned char last = static_cast<unsigned char>(line[len - 1]);
            if (last != ' ' && !iscntrl(last)) break;
            line[--len] = '\0';
        }
        // Blank lines (also CR LF ones and NUL bytes of a binary file) carry no key.
        if (len == 0) continue;

        if (trace_at_least('c', 2)) fprintf(dbgout, "Testing:  %s\n", line);

        char *key = line;
        char *value = nullptr;
        // For "min_dev = 0.1" key_len is 7; the blank there becomes the terminator, value starts
        // at "= 0.1" and skipping two more separators leaves "0.1". A key with no separator after
        // it keeps a null value and counts as an error.
        size_t key_len = strcspn(line, " \t=");
        if (line[key_len] != '\0') {
            line[key_len] = '\0';
            value = line + key_len + 1;
            value += strspn(value, " \t=");
        }

        // The scorer's table must come first: general_parms has rows without a target for keys
        // such as "robx", which accept anything and would swallow a value the scorer wants.
        bool taken = value != nullptr && (offer_to_table(scorer_table(), key, value, level) ||
                                          offer_to_table(general_parms, key, value, level) ||
                                          offer_to_table(format_parms, key, value, level));
        if (!taken) {
            error = true;
            // warn_on_error silences only the message; the line still counts in the returned
            // result.
            if (warn_on_error) fprintf(stderr, BAD_PARAMETER, path.get(), lineno, key, value ? value : "");
        }
    }
    // fgets returns null both at the end of the file and on a read error, and ferror tells them
    // apart. This message appears even when warn_on_error is false.
    if (ferror(fp.get())) {
        error = true;
        fprintf(stderr, READ_ERROR, path.get());
    }
    return error;
}

void read_config_files(bool warn_on_error) {
    const char *env = getenv("VEXOTEST");
    // Copied at once because the text returned by getenv may be overwritten by later environment
    // calls.
    std::string test_letters = env != nullptr ? env : "";

    if (!suppress_config_file) {
        // Read before the user's file so that the user's values win. The results are ignored: a
        // file that cannot be opened or has bad lines does not stop the run.
        read_config_file("vexosift.cf", false, warn_on_error, LEVEL_SYSCONFIG);
        // Taken only now: "vexosift.cf" may name another user file.
        if (user_config_file != nullptr) read_config_file(user_config_file, true, warn_on_error, LEVEL_USERCONFIG);
    }
    if (env != nullptr) set_test_mask(test_letters.c_str());
}
