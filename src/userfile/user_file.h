// The user file as both programs and the tools share it: names resolved the
// way the host sees them, opening a user file for reading or writing with
// the user's mistakes as results, and reading records of any length. What
// the layer offers besides: the bulk insert (bulk_insert.h) and the record
// manager's maintenance services (maintenance.h). No module state.
#pragma once

#include <cstdint>
#include <string>

#include "record/record.h"

// The host path that the DOS or host name `name` stands for into `host`;
// false when the name cannot be resolved (a drive with no folder, a path too
// long).
bool host_path_of(const char* name, std::string& host);

// True when the DOS or host name `name` names an existing file.
bool named_file_exists(const char* name);

// Why the DOS or host name `name` names no file, as the system's error
// number: ENAMETOOLONG for a name whose host path does not fit the host's
// limit, ELOOP for a loop of links, ENOENT ...; 0 when it names one.
int named_file_error(const char* name);

// How an open of a user file went.
enum class UserFileOpening {
    kOpened,       // the file is open and current
    kNoSuchFile,   // nothing of that name; nothing opened
    kShortRecords, // its records are shorter than kUserRecordLength; closed again
    kRefused,      // the record manager refused the open for a reason the user
                   // can act on (`status`); nothing opened, nothing reported
};

struct OpenedUserFile {
    RecordFile* file; // null unless kOpened
    UserFileOpening result;
    int16_t status = kStatusOk; // the refusal's status, with kRefused
};

// Opens the user file `name` in `mode` as the current record file, with its
// own record length (kUserRecordLength or more). A file the record manager
// refuses for what it is (status 30: not a record file, a folder, a device,
// or one of another format; 2: damaged; 11, 12: no such file; 46: no
// access; 85: held by another program; 86: too many open files) comes back
// as kRefused before the record layer sees the failure, so nothing reaches
// the catastrophe or its log; any other status ends in the catastrophe, as
// every open of the record layer does.
OpenedUserFile open_user_file(const char* name, int16_t mode);

// Whether the current file's records may be longer than its record length
// (from a Stat).
bool has_variable_length_records(RecordFile* file);

// The step `operation` into `buffer`, offering `room` bytes, so that a record
// longer than the record length comes whole: 1 with a record (its length is
// last_data_length()), 0 at the end of the file; any other status is fatal
// ("STEP").
int16_t step_whole_record(void* buffer, uint16_t room, uint16_t operation);
