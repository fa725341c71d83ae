// Directory enumeration for the message reader, and file-type queries.
//
// open_dir/read_dir/close_dir run on opendir/readdir. Failures print
// "opendir:WARNING: rc =%d, %s" or "readdir:WARNING: rc =%d, %s" on standard
// output, with errno mapped to the OS/2 code of the same meaning and its name,
// and never end the program: the caller sees no stream, or a directory that
// ends early. Entries come in the order the file system delivers them, "." and
// ".." included. No process-wide state.
#pragma once

#include <memory>

struct dir_entry {
    char d_name[257];
};

struct dir_stream;

// A new stream, or none (with the warning; errno is kept for the caller).
dir_stream *open_dir(const char *path);
// The next entry (valid until the next call), or none at the end or after a
// warning; after the end every further call returns none.
dir_entry *read_dir(dir_stream *ds);
// Frees the stream; 1 when closing failed, else 0. Closing none returns 0.
int close_dir(dir_stream *ds);

struct dir_stream_closer {
    void operator()(dir_stream *ds) const { close_dir(ds); }
};
using dir_stream_ptr = std::unique_ptr<dir_stream, dir_stream_closer>;

// What a name is: a directory, a file (anything else that exists) or unknown
// (it cannot be examined). Symbolic links are followed.
enum class path_kind { directory, file, unknown };
path_kind examine_path(const char *name);
bool is_directory(const char *name);
