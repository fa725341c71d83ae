// Configuration files and the typed parameter tables.
//
// A file is read line by line in pieces of at most 199 characters; each piece is
// a line "key value" (the key ends at the first blank, tab or "=", the value
// starts after the run of blanks, tabs and "=" that follows). Lines beginning
// with "#" or ";" and empty lines are skipped. Three tables are searched in
// order: the chosen scorer's own table (none counts as empty), the general table,
// the format table; the first table whose row takes the value wins. A line that
// no table takes is reported as a bad parameter (unless errors are not to be
// reported) and skipped; an invalid boolean or wordlist type, or an unusable
// wordlist directory, ends the process with status 3.
//
// Values read from files stay in force for the rest of the process. The standard
// files ("vexosift.cf" in the current directory, then user_config_file with "~"
// expanded) are read between the two option passes until they are marked as not
// to be read (-c, -C, or after the first pipe command line). Nothing here is reset
// by a new command line.
#pragma once

#include <cstdint>

enum parm_type : uint8_t {
    CP_BOOLEAN,
    CP_INTEGER,
    CP_DOUBLE,
    CP_CHAR,
    CP_STRING,
    CP_DIRECTORY,
    CP_WORDLIST,
    CP_FUNCTION,
};

// One row of a table; a table ends with a row whose name is none.
// addr points at the setting: bool* (boolean), int* (integer), double*
// (floating), char* (character), const char** (string). Directory and wordlist
// rows need no addr: they go to the wordlist module. A row with no target (a
// value type without addr, or a function row without func) accepts any value and
// ignores it, so that one file can carry the keys of every scorer.
struct parm_desc {
    const char *name;
    parm_type type;
    void *addr;
    bool (*func)(const char *value);  // CP_FUNCTION handler
};

extern const parm_desc general_parms[];
extern const parm_desc format_parms[];

extern const char *user_config_file;  // "~/.vexosift.cf"
extern bool suppress_config_file;     // the standard files are not to be read

// False when the file could not be opened, else whether any line was in error.
bool read_config_file(const char *path, bool tilde_expand, bool warn_on_error, int level);
void read_config_files(bool warn_on_error);
// Stores one value by the row's type; false when the value is refused.
bool set_config_value(const parm_desc *row, const char *value, int level);

// Stores a copy of value (none stays none) in a string setting, releasing the
// copy that an earlier call stored there. Settings that point at literals are
// left to their owners.
void store_string_setting(const char **target, const char *value);
