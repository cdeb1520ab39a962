// The record manager's maintenance services for a user file (see
// maintenance.h): the engine's own calls, reached from no other layer.
#include "userfile/maintenance.h"

#include "recman/backup.h"
#include "recman/file_check.h"

UserFileCheck check_user_file(const std::string& path, ProblemReport report, void* context) {
    CheckSummary summary = check_record_file(path.c_str(), report, context);
    return {summary.readable, summary.records, summary.problems};
}

bool back_up_user_file(const std::string& source, const std::string& destination,
                       std::string& error, const CopyProgress& progress) {
    BackupReport report;
    return backup_record_file(source, destination, error, report, progress);
}
