// Configuration files (minimal version: no file is read).
#include "configfile.h"

const parm_desc general_parms[] = {{nullptr, CP_BOOLEAN, nullptr, nullptr}};
const parm_desc format_parms[] = {{nullptr, CP_BOOLEAN, nullptr, nullptr}};
const char *user_config_file = "~/.vexosift.cf";
bool suppress_config_file = false;

bool read_config_file(const char *, bool, bool, int) { return false; }
void read_config_files(bool) {}
bool set_config_value(const parm_desc *, const char *, int) { return false; }
