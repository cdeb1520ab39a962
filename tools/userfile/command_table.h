// The command table of userfile: one row per command, from which the top
// usage, each command's --help, its option and its number of operands are
// made (command_line.cpp). A command lives in a file of its own
// (NAME_command.cpp: its handler and its help, declared here); adding one
// adds that file, and its declaration and its row here.
#pragma once

#include <cstddef>

#include "tools/userfile/userfile_common.h"
#include "userfile/user_record.h"

// ------------------------------------------------ the commands' own files

// clang-format off
Outcome command_create(const CommandCall& call); extern const char* const kCreateHelp;
Outcome command_import(const CommandCall& call); extern const char* const kImportHelp;
Outcome command_export(const CommandCall& call); extern const char* const kExportHelp;
Outcome command_load(const CommandCall& call);   extern const char* const kLoadHelp;
Outcome command_save(const CommandCall& call);   extern const char* const kSaveHelp;
Outcome command_list(const CommandCall& call);   extern const char* const kListHelp;
Outcome command_stat(const CommandCall& call);   extern const char* const kStatHelp;
Outcome command_backup(const CommandCall& call); extern const char* const kBackupHelp;
Outcome command_check(const CommandCall& call);  extern const char* const kCheckHelp;
Outcome command_compact(const CommandCall& call); extern const char* const kCompactHelp;
// clang-format on

// create --record-length=N: from a user record's length to the longest record.
inline constexpr CommandOption kRecordLengthOption = {
    "--record-length", "N", kUserRecordLength, kMaxRecordLength, kUserRecordLength,
    "--record-length takes a number from 338 to 4088",
    "records of N bytes, 338 to 4088 (338 by default)"};

// ------------------------------------------------------------- the table

// clang-format off
inline const Command kCommands[] = {
    // name     synopsis (operands)         summary (usage line)                                    operands  option                handler         help
    {"create", "FILE",                     "create an empty user file (N from 338 to 4088)",                1, 1, &kRecordLengthOption, command_create, kCreateHelp},
    {"import", "FILE CSV",                 "add the users of CSV (- for standard input)",                   2, 2, nullptr,              command_import, kImportHelp},
    {"export", "FILE [CSV]",               "write the users as CSV (default or -: standard output)",        1, 2, nullptr,              command_export, kExportHelp},
    {"load",   "FILE SAVEFILE",            "add the records of a save file (- for standard input)",         2, 2, nullptr,              command_load,   kLoadHelp},
    {"save",   "FILE SAVEFILE",            "write every record as a save file (- for standard output)",     2, 2, nullptr,              command_save,   kSaveHelp},
    {"list",   "FILE",                     "show the users as a table",                                      1, 1, nullptr,              command_list,   kListHelp},
    {"stat",   "FILE",                     "show record length, page size, records and keys",                1, 1, nullptr,              command_stat,   kStatHelp},
    {"backup", "FILE DEST",                "copy FILE to the new file DEST while it is in use",              2, 2, nullptr,              command_backup, kBackupHelp},
    {"check",  "FILE",                     "check the whole file; exit 1 when it is damaged",                1, 1, nullptr,              command_check,  kCheckHelp},
    {"compact", "FILE",                    "rewrite a file of records stored whole compressed",              1, 1, nullptr,              command_compact, kCompactHelp},
};
// clang-format on
inline constexpr std::size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
