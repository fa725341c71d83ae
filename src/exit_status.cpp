// The one way a command run ends the process.
#include "exit_status.h"

void end_process(int status) { throw exit_exception(status); }
