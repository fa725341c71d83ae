// One command line of the classifier from start to end, and its message loop.
//
// run_command_line is the one entry point of the classifier's logic: the programs
// call it with their own arguments, the server once per client command line. It
// returns the command-line status (0 spam, 1 good, 2 unsure, 0 when nothing was
// scored or with -e, 3 for an unexpected loop status); errors end the run by
// exit_exception. Whatever a run opened is closed when it ends either way.
#pragma once

int run_command_line(int argc, char **argv, bool server_run);
int process_messages(int argc, char **argv);
// Maps a loop status to the command-line status (-e makes every result 0).
int command_status(int loop_status, bool exit_zero);

// Set once the process has begun its first command line received over the pipe.
extern bool pipe_run_started;

// Closes every open wordlist; safe to call at any point of process exit.
void close_wordlists_at_exit();
