// The utility's error log, PLOVAERR.LOG in the current directory: the message
// text alone for each failure a command meets, appended across runs, the log
// opened and closed around every entry. No module state beyond the table.
#include <cstdio>

#include "platform/platform.h"
#include "utility/utility.h"

namespace {

// Which output path an entry names.
enum class NamedPath { kNone, kList, kReport };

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
    {kChargeNotNumber, "Credit charge must be a number!\n", NamedPath::kNone, nullptr},
    {kListOpenFailed, "Cannot open output file %s.\n", NamedPath::kList, kCheckPath},
    {kUserFileEmpty, "bbsusr.dat is empty!", NamedPath::kNone, nullptr},
    {kReportOpenFailed, "Cannot open output file %s.\n", NamedPath::kReport, kCheckPath},
    {kListWriteFailed, "Cannot write output file %s.\n", NamedPath::kList, nullptr},
    {kReportWriteFailed, "Cannot write output file %s.\n", NamedPath::kReport, nullptr},
    {kClassTooLong, "Class name too long (14 characters at most)!\n", NamedPath::kNone, nullptr},
    {kKeyTooLong, "Key too long (14 characters at most)!\n", NamedPath::kNone, nullptr},
    {kChargeTooLong, "Credit charge too long (25 characters at most)!\n", NamedPath::kNone,
     nullptr},
    {kListPathTooLong, "Path too long (60 characters at most)!\n", NamedPath::kNone, nullptr},
    {kReportPathTooLong, "Path too long (64 characters at most)!\n", NamedPath::kNone, nullptr},
    {kListIsUserFile, "Output file %s would overwrite bbsusr.dat!\n", NamedPath::kList, kCheckPath},
    {kReportIsUserFile, "Output file %s would overwrite bbsusr.dat!\n", NamedPath::kReport,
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
    case NamedPath::kNone: std::fputs(entry->first, log_stream); break;
    case NamedPath::kList: std::fprintf(log_stream, entry->first, list_path); break;
    case NamedPath::kReport: std::fprintf(log_stream, entry->first, report_path); break;
    }
    if (entry->second != nullptr) std::fputs(entry->second, log_stream);
    std::fclose(log_stream);
}
