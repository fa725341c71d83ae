// Directory enumeration for the message reader, and file-type queries.
//
// open_dir/read_dir/close_dir run on opendir/readdir; failures print the warnings
// "opendir:WARNING: rc =%d, %s" and "readdir:WARNING: rc =%d, %s" on standard
// output with the errno mapped to the OS/2 code of the same meaning.
#pragma once

struct dir_entry {
    char d_name[257];
};

struct dir_stream;

dir_stream *open_dir(const char *path);
dir_entry *read_dir(dir_stream *ds);
int close_dir(dir_stream *ds);

// What a name is: a directory, a file (anything else that exists) or unknown.
enum class path_kind { directory, file, unknown };
path_kind examine_path(const char *name);
bool is_directory(const char *name);
