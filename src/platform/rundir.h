// The private runtime directory of the server and its clients.
//
// Pipes and the single-instance lock live in one directory of the user's own:
// $VORNGATE_RUNDIR when set, else $XDG_RUNTIME_DIR/vorngate, else
// /tmp/vorngate-<uid>. It and its subdirectories ("PIPE", "SEM32") are created
// with mode 0700. A directory that is not a real directory (a symlink included),
// belongs to another user or is open to group or others is refused, so nobody
// else can plant or read what lives there. Every directory above it must be
// owned by root or the user and writable by nobody else unless it is sticky
// (as /tmp), so nobody else can swap the runtime directory between our checks
// and our use; those directories are resolved (symlinks followed) once, and the
// paths handed out are built on the resolved path. Nothing is cached: every
// call looks at the file system again (the variables may change between calls
// in tests).
#pragma once

#include <string>

// The runtime directory's path from the environment (not checked).
std::string rundir_base();

// Resolves an OS/2 object name such as "\PIPE\VORNGATE3" or "\SEM32\VORNGATE"
// to its path inside the runtime directory, checking (and, with create,
// creating) the directory and the subdirectory on the way. The object's own
// name must be a plain word (letters, digits, '.', '_', '-', not starting with
// '.'). Returns NO_ERROR with the path; ERROR_PATH_NOT_FOUND when the
// directories do not exist and create is false, or the directory above the
// runtime directory does not exist; ERROR_INVALID_PARAMETER for a
// malformed name; ERROR_ACCESS_DENIED for an unsafe directory, with the reason
// in platform_error_text().
unsigned rundir_object_path(const char *object_name, bool create, std::string &path);

// Checks one directory as the runtime directory is checked (own, 0700, real
// directory), creating it with mode 0700 when it is missing and create is set.
unsigned rundir_check_dir(const std::string &dir, bool create);
