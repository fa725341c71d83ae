// Vornpost: the pipe client (minimal version: prints its usage).
#include <cstdio>

int main() {
    fputs("Usage: Vornpost [-help|-?] | [-remote MachineName] [arg1 arg2 ....]\n"
          "Options:\n"
          "  -help|-?    : show this help msg\n"
          "  -remote     : remote server mashine name\n"
          "  arg1 arg2   : a set of args to send to local or remote server\n",
          stderr);
    return -1;
}
