// The user file as the programs share it (see user_file.h).
#include "userfile/user_file.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/host_limits.h"
#include "platform/platform.h"
#include "userfile/user_record.h"

namespace {

// Statuses of an Open that say what the named file is, not that something
// went wrong unexpectedly.
constexpr int16_t kRefusalStatuses[] = {
    kStatusNotRecordFile,   // not a record file, or one of another format
    kStatusIoError,         // its size, header or specification is damaged
    kStatusInvalidFileName, // the name cannot be resolved
    kStatusFileNotFound,    // gone since it was looked at
    kStatusAccessDenied,    // no right to read it
    kStatusFileInUse,       // held exclusively, or locked by a writer past the wait
    kStatusFileTableFull,   // no file handle left
};

// Opens `name` in `mode` on a handle of its own and closes it again: the
// status of the Open, without the record layer's report of a failure.
int16_t probe_open(const char* name, int16_t mode) {
    RecordFile probe{};
    select_record_file(&probe);
    int16_t status = record_manager_call(kOpOpen, nullptr, const_cast<char*>(name), mode,
                                         kUserRecordLength);
    if (status == kStatusOk) record_manager_call(kOpClose, nullptr, nullptr, 0, 0);
    restore_record_file();
    return status;
}

} // namespace

bool host_path_of(const char* name, std::string& host) {
    char path[kHostPathSize];
    if (!dos_resolve_path(name, path, sizeof path)) return false;
    host = path;
    return true;
}

bool named_file_exists(const char* name) {
    std::string host;
    if (!host_path_of(name, host)) return false;
    return host_file_kind(host.c_str()) != HostFileKind::kMissing;
}

int named_file_error(const char* name) {
    std::string host;
    if (!host_path_of(name, host)) {
        // Resolved with room to spare it fits nowhere the host opens; not
        // even so, it names a drive no setting maps.
        std::string roomy(2 * kHostPathSize + std::strlen(name), '\0');
        return dos_resolve_path(name, roomy.data(), roomy.size()) ? ENAMETOOLONG : ENOENT;
    }
    return host_path_error(host.c_str());
}

OpenedUserFile open_user_file(const char* name, int16_t mode) {
    if (!named_file_exists(name)) return {nullptr, UserFileOpening::kNoSuchFile};
    int16_t status = probe_open(name, mode);
    for (int16_t refusal : kRefusalStatuses) {
        if (status == refusal) return {nullptr, UserFileOpening::kRefused, status};
    }
    set_open_mode(mode);
    RecordFile* file = open_record_file(name, kUserRecordLength);
    uint16_t length = stated_record_length();
    if (length < kUserRecordLength) {
        close_record_file(file);
        return {nullptr, UserFileOpening::kShortRecords};
    }
    if (length != kUserRecordLength) {
        close_record_file(file);
        file = open_record_file(name, length);
    }
    return {file, UserFileOpening::kOpened};
}

bool has_variable_length_records(RecordFile* file) {
    stat_record_file(file->record_length);
    return (get_u16(file->record_buffer + kFileSpecFlagsOffset) & kFileFlagVariableLength) != 0;
}

int16_t step_whole_record(void* buffer, uint16_t room, uint16_t operation) {
    int16_t status = record_manager_call(operation, buffer, nullptr, 0, room);
    if (status == kStatusEndOfFile) return 0;
    if (status != kStatusOk) report_record_error("STEP");
    return 1;
}
