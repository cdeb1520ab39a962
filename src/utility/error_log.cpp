// The utility's error log, PLOVAERR.LOG in the current directory: the message
// text alone for each failure a command meets, appended across runs, the log
// opened and closed around every entry. No module state beyond the table.
#include <cstdio>

#include "platform/platform.h"
#include "utility/utility.h"

namespace {

// Which output path an entry names.
enum class NamedPath { none,
                       list,
                       report };

struct ErrorEntry {
    int16_t code;
    const char* first; // a format when `path` is not none, else plain text
    NamedPath path;
    const char* second; // written after the first text; null for none
};

constexpr const char* kCheckPath = "Check Path you defined and make sure it's correct\n";

// One row per code; the texts are the log's own, line ends included (code 3
// has none, so the next entry continues its line).
// clang-format off
constexpr ErrorEntry kErrorEntries[] = {
    {kChargeNotNumber, "Credit charge must be a number!\n", NamedPath::none, nullptr},
    {kListOpenFailed, "Cannot open output file %s.\n", NamedPath::list, kCheckPath},
    {kUserFileEmpty, "bbsusr.dat is empty!", NamedPath::none, nullptr},
    {kReportOpenFailed, "Cannot open output file %s.\n", NamedPath::report, kCheckPath},
    {kListWriteFailed, "Cannot write output file %s.\n", NamedPath::list, nullptr},
    {kReportWriteFailed, "Cannot write output file %s.\n", NamedPath::report, nullptr},
    {kClassTooLong, "Class name too long (14 characters at most)!\n", NamedPath::none, nullptr},
    {kKeyTooLong, "Key too long (14 characters at most)!\n", NamedPath::none, nullptr},
    {kChargeTooLong, "Credit charge too long (25 characters at most)!\n", NamedPath::none,
     nullptr},
    {kListPathTooLong, "Path too long (60 characters at most)!\n", NamedPath::none, nullptr},
    {kReportPathTooLong, "Path too long (64 characters at most)!\n", NamedPath::none, nullptr},
    {kListIsUserFile, "Output file %s would overwrite bbsusr.dat!\n", NamedPath::list, kCheckPath},
    {kReportIsUserFile, "Output file %s would overwrite bbsusr.dat!\n", NamedPath::report,
     kCheckPath},
};
// clang-format on

const ErrorEntry* find_entry(int16_t code) {
    for (const ErrorEntry& entry : kErrorEntries) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

} // namespace

void write_error_log(int16_t code) {
    const ErrorEntry* entry = find_entry(code);
    if (entry == nullptr) return;
    std::FILE* log_stream = dos_fopen(kErrorLogName, "a");
    if (log_stream == nullptr) return; // the log reports nothing about itself
    switch (entry->path) {
    case NamedPath::none: std::fputs(entry->first, log_stream); break;
    case NamedPath::list: std::fprintf(log_stream, entry->first, list_path); break;
    case NamedPath::report: std::fprintf(log_stream, entry->first, report_path); break;
    }
    if (entry->second != nullptr) std::fputs(entry->second, log_stream);
    std::fclose(log_stream);
}
