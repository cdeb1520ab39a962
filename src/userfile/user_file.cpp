// The user file as the programs share it (see user_file.h).
#include "userfile/user_file.h"

#include <cstddef>

#include "platform/byte_order.h"
#include "platform/host_limits.h"
#include "platform/platform.h"
#include "userfile/user_record.h"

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

OpenedUserFile open_user_file(const char* name, int16_t mode) {
    if (!named_file_exists(name)) return {nullptr, UserFileOpening::kNoSuchFile};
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
