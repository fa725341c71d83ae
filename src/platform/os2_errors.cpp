// OS/2 error names (minimal version).
#include "platform/os2_errors.h"

const char *os2_error_name(unsigned) { return "Unknown"; }
unsigned os2_error_from_errno(int) { return 0; }
