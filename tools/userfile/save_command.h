// userfile load and save: a user file's records in and out as the record
// manager's save files (save_file.h), byte for byte and in physical order.
#pragma once

// The help of each command.
extern const char* const kLoadHelp;
extern const char* const kSaveHelp;

// Adds the records of the save file `save_name` (- for standard input) to the
// user file `name`, in the save file's order, in one transaction: every
// record or none. The whole save file is checked first. Exit status 0, or 1
// after saying why ("record N at byte B: ...").
int command_load(const char* name, const char* save_name);

// Writes every record of `name` in physical order to the save file
// `save_name` (- for standard output), Ctrl-Z after the last. Exit status 0
// or 1.
int command_save(const char* name, const char* save_name);
