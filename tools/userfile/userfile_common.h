// What the commands of userfile share: exit statuses, whether a file is
// there, messages on standard error, the record layer's failure told from the
// catastrophe's text, opening a user file, and the words for a status the
// record manager may answer while a command writes. No module state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record/record.h"

inline constexpr std::size_t kHostPathSize = 4096; // longest host path

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRecordManager = 90;

// True when the DOS or host name `name` names an existing file.
bool file_exists(const char* name);

// "userfile: " and `format` with its one argument, on standard error.
void fail(const char* format, const char* argument);

// Prints what the record layer reported in its catastrophe to stderr, line by
// line, trailing blanks and empty lines left out.
void print_catastrophe_text();

// Opens a user file as the current record file with its own record length
// in `mode`. Null (after saying why) when it does not exist or is not a user
// file; a record-manager failure ends in the catastrophe.
RecordFile* open_user_file(const char* name, int16_t mode);

// What the user is told for `status`, e.g. "the disk is full (status 18)".
std::string status_text(int16_t status);
