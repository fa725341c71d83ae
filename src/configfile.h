// Configuration files and the typed parameter tables.
//
// Three tables are searched in order: the chosen scorer's own table, the general
// table, the format table. Values read from files stay in force for the rest of
// the process. The standard files ("vexosift.cf", then user_config_file) are read
// between the two option passes until they are marked as not to be read (-c, -C,
// or after the first pipe command line).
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

// One row; a row with no target (addr and func both none) accepts any value.
struct parm_desc {
    const char *name;
    parm_type type;
    void *addr;                       // bool*, int*, double*, char*, const char**
    bool (*func)(const char *value);  // CP_FUNCTION handler
};

extern const parm_desc general_parms[];
extern const parm_desc format_parms[];

extern const char *user_config_file;  // "~/.vexosift.cf"
extern bool suppress_config_file;     // the standard files are not to be read

// False when the file could not be opened, else whether any line was in error.
bool read_config_file(const char *path, bool tilde_expand, bool warn_on_error, int level);
void read_config_files(bool warn_on_error);
bool set_config_value(const parm_desc *row, const char *value, int level);
