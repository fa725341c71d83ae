// Directory enumeration (minimal version).
#include "platform/dirstream.h"

dir_stream *open_dir(const char *) { return nullptr; }
dir_entry *read_dir(dir_stream *) { return nullptr; }
int close_dir(dir_stream *) { return 0; }
path_kind examine_path(const char *) { return path_kind::unknown; }
bool is_directory(const char *) { return false; }
