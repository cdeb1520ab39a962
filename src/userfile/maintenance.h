// The record manager's maintenance services for a user file, as the tools
// reach them: the whole-file check, the online backup and the rewrite into
// the compressed format. Each is a thin call into the engine's own
// (recman/file_check.h, recman/backup.h, recman/compact.h), which read
// and copy the file beside the call interface. No module state.
#pragma once

#include <functional>
#include <string>

// Receives one problem a check found: `line` has no line end.
using ProblemReport = void (*)(const char* line, void* context);

struct UserFileCheck {
    bool readable; // false when the file could not be checked at all
    long records;  // records read
    long problems; // lines reported
    int format;      // the record manager's format of the file (2 or 3), 0 when unknown
    bool compressed; // its records are stored compressed
};

// Checks the file at host path `path` whole (its size, specification, pages,
// every record's seal, every key entry and the counts), each problem to
// `report` with `context`. Writes nothing.
UserFileCheck check_user_file(const std::string& path, ProblemReport report, void* context);

// Called during a backup with the pages copied so far and the pages of the file.
using CopyProgress = std::function<void(long done, long total)>;

// Copies the file at host path `source` to host path `destination`, a new
// file, while other programs go on reading and writing it: the copy is the
// file as it stood at one moment and appears under its name only once it is
// whole and on disk. False with the reason in `error`.
bool back_up_user_file(const std::string& source, const std::string& destination,
                       std::string& error, const CopyProgress& progress);

// What the record manager's last failed read, write, sync or truncate of a
// file was, in words: "I/O error reading FILE at byte N: REASON" (FILE as
// the record manager named it, REASON the system's); empty when none failed
// in this process.
std::string last_storage_failure_text();

// What a compact did.
struct UserFileCompaction {
    bool already;     // the file was compressed already: nothing was done
    long records;     // records rewritten
    long long before; // bytes of the file before
    long long after;  // bytes after
};

// Rewrites the file at host path `path` into the compressed format (format
// 3), every record, position and key as it was: the new file is made beside
// it, checked whole (each problem to `report`) and renamed over it, the old
// file kept until then. Needs the file to itself: in use elsewhere, it is
// refused. False with the reason in `error`, the file untouched.
bool compact_user_file(const std::string& path, std::string& error, UserFileCompaction& done,
                       ProblemReport report, void* context);

