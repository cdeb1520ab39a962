// userfile check: the whole-file check of a record file, told one line per
// problem. Its own module beside the other commands of userfile.cpp.
#pragma once

// The help of `userfile check`.
extern const char* const kCheckHelp;

// Checks the record file `name` (a DOS or host path) whole and prints each
// problem found, then a summary line, on standard output. 0 for a sound
// file, 1 for a damaged one or one that cannot be checked (said on stderr).
int command_check(const char* name);
