// What the commands of userfile share (see userfile_common.h).
#include "tools/userfile/userfile_common.h"

#include <cstdio>
#include <filesystem>

#include "platform/platform.h"
#include "platform/record_manager_interface.h"
#include "runtime/catastrophe.h"
#include "userfile/user_record.h"

// ----------------------------------------------------------- small helpers

bool file_exists(const char* name) {
    char host[kHostPathSize];
    if (!dos_resolve_path(name, host, sizeof host)) return false;
    std::error_code error;
    return std::filesystem::exists(host, error);
}

void fail(const char* format, const char* argument) {
    std::fprintf(stderr, "userfile: ");
    std::fprintf(stderr, format, argument);
    std::fprintf(stderr, "\n");
}

void print_catastrophe_text() {
    std::string text = catastrophe_text();
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t last = line.find_last_not_of(' ');
        if (last != std::string::npos) {
            std::fprintf(stderr, "userfile: %s\n", line.substr(0, last + 1).c_str());
        }
        start = end + 1;
    }
}

// ------------------------------------------------------------- the file

RecordFile* open_user_file(const char* name, int16_t mode) {
    if (!file_exists(name)) {
        fail("%s: no such file", name);
        return nullptr;
    }
    set_open_mode(mode);
    RecordFile* file = open_record_file(name, kUserRecordLength);
    uint16_t length = stated_record_length();
    if (length < kUserRecordLength) {
        close_record_file(file);
        fail("%s: records are shorter than 338 bytes, not a user file", name);
        return nullptr;
    }
    if (length != kUserRecordLength) {
        close_record_file(file);
        file = open_record_file(name, length);
    }
    return file;
}

// ---------------------------------------------------------------- statuses

namespace {

// What the user is told for a status the record manager may answer while an
// import writes.
struct StatusText {
    int16_t status;
    const char* text;
};
// clang-format off
const StatusText kStatusTexts[] = {
    {kStatusIoError, "an I/O error"},
    {kStatusDiskFull, "the disk is full"},
    {kStatusTransactionError, "the record manager gave the transaction up"},
    {kStatusTransactionFileLimit, "too many files in one transaction"},
    {kStatusAccessDenied, "the file may not be written"},
    {kStatusFileInUse, "another program is writing to the file"},
    {kStatusFileTableFull, "too many files are open"},
};
// clang-format on

} // namespace

std::string status_text(int16_t status) {
    std::string text = "status " + std::to_string(status);
    for (const StatusText& row : kStatusTexts) {
        if (row.status == status) return std::string(row.text) + " (" + text + ")";
    }
    return text;
}
