// vorngate2: the resident classifier server.
//
// With arguments it first runs that command line once (its status is not
// used; whatever ends that run ends the program with its status), then becomes
// the server until a signal or a fatal error ends it (see server.h).
#include "server.h"

int main(int argc, char **argv) { return server_main(argc, argv); }
