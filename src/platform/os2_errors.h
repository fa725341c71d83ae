// OS/2 error codes: the names of the published system error list, and the
// mapping of errno values to the code of the same meaning.
#pragma once

// The symbolic name (without "ERROR_") of a code, or "Unknown".
const char *os2_error_name(unsigned code);
// The number of code/name pairs in the table (both names of code 0 count).
unsigned os2_error_count();
// The OS/2 code for an errno value (ENOENT is 3, PATH_NOT_FOUND, ...); an errno
// without a code of its own is 31, GEN_FAILURE. Every result has a name.
unsigned os2_error_from_errno(int err);
