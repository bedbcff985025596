#pragma once

// The client takes no options of its own; --help and --version are answered before any application
// object exists, so neither shows a window nor takes the single-instance lock.
// Returns the exit status when the command line was answered, or -1 when the client should start.
int answer_command_line(int argc, char *argv[]);
