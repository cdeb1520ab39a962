// The record manager's maintenance services for a user file (see
// maintenance.h): the engine's own calls, reached from no other layer.
#include "userfile/maintenance.h"

#include <cstring>

#include "recman/backup.h"
#include "recman/compact.h"
#include "recman/file_check.h"
#include "recman/read_ahead.h"

UserFileCheck check_user_file(const std::string& path, ProblemReport report, void* context) {
    CheckSummary summary = check_record_file(path.c_str(), report, context);
    return {summary.readable, summary.records, summary.problems, summary.format,
            summary.compressed};
}

bool back_up_user_file(const std::string& source, const std::string& destination,
                       std::string& error, const CopyProgress& progress) {
    BackupReport report;
    return backup_record_file(source, destination, error, report, progress);
}

std::string last_storage_failure_text() {
    const StorageFailure& failure = last_storage_failure();
    if (failure.number == 0) return std::string();
    std::string text = std::string("I/O error ") + failure.action + " " + failure.path;
    if (failure.offset >= 0) text += " at byte " + std::to_string(failure.offset);
    return text + ": " + std::strerror(failure.error);
}

bool compact_user_file(const std::string& path, std::string& error, UserFileCompaction& done,
                       ProblemReport report, void* context) {
    CompactReport compaction;
    bool ok = compact_record_file(path, error, compaction, report, context);
    done = {compaction.already, compaction.records, compaction.before, compaction.after};
    return ok;
}
