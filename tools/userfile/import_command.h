// userfile import and export: users from CSV into a user file, all or
// nothing in one transaction, and every user of a file out as CSV.
#pragma once

// The help of each command.
extern const char* const kImportHelp;
extern const char* const kExportHelp;

// Adds the users of the CSV `csv_name` (- for standard input) to the user
// file `name`, in CSV order, in one transaction: every user or none. Exit
// status 0, or 1 after saying why (the line for a bad or repeated row).
int command_import(const char* name, const char* csv_name);

// Writes every user of `name` in physical order as CSV to `csv_name`
// (standard output when null or -). Exit status 0 or 1.
int command_export(const char* name, const char* csv_name);
