// The -CR command: a class report, a text file with a title, three heading
// lines and one fixed-width line per member of one class (user id, three
// credit figures, days left). The path is the whole file name.
//
// Module state (empty at program load):
//   report_path    the path argument as typed
//   report_stream  the report file, open from its creation to the end of the
//                  scan (or to the process end on the empty path)
#include <cstring>

#include "console/console.h"
#include "platform/platform.h"
#include "text/number_ring.h"
#include "text/strings.h"
#include "utility/utility.h"

char report_path[kReportPathSize] = {};

namespace {

std::FILE* report_stream = nullptr;

// Heading lines 3 to 5, 116 characters each before the line end.
constexpr const char* kReportHeading1 =
    "                                                                         Credits"
    "                                Days\n";
constexpr const char* kReportHeading2 =
    "User ID                                       Available                 Total Ever"
    "                Total Paid    Left\n";
constexpr const char* kReportRule =
    "----------------------------------------------------------------------------------"
    "----------------------------------\n";

bool fits(const char* text, int size) { return std::strlen(text) < static_cast<size_t>(size); }

void write_report_header(std::FILE* output) {
    std::fprintf(output, "Report on Class: %s\n", class_arg);
    std::fprintf(output, "\n");
    std::fputs(kReportHeading1, output);
    std::fputs(kReportHeading2, output);
    std::fputs(kReportRule, output);
}

} // namespace

void write_report_line(std::FILE* output, const UserAccount& account) {
    // Three ring results at once: the ring has four buffers.
    std::fprintf(output, "%-30s %25s %25s %25s  %6d\n", account.user_id,
                 long_to_text(account.credits_available), long_to_text(account.total_ever),
                 long_to_text(account.total_paid), static_cast<int>(account.days_left));
}

// The class and the path are checked against their buffers where they are
// copied; one that does not fit is refused with an error-log entry and no
// file is created. The class is checked only after the progress line.
void write_class_report(const char* class_text, const char* path_text) {
    bool class_fits = fits(class_text, kClassArgSize);
    if (class_fits) copy_bounded(class_arg, class_text, kClassArgSize);
    screen_printf("\nCreating Class report for users in class %s\n",
                  class_fits ? class_arg : class_text);
    if (!class_fits) {
        write_error_log(kClassTooLong);
        return;
    }

    if (!fits(path_text, kReportPathSize)) {
        write_error_log(kReportPathTooLong);
        return;
    }
    copy_bounded(report_path, path_text, kReportPathSize);

    report_stream = dos_fopen(report_path, "w");
    if (report_stream == nullptr) {
        write_error_log(kReportOpenFailed);
        return;
    }
    switch (scan_class_members(class_arg, report_stream, write_report_header,
                               write_report_line)) {
    case ScanOutcome::empty: write_error_log(kUserFileEmpty); break;
    case ScanOutcome::write_failed: write_error_log(kReportWriteFailed); break;
    case ScanOutcome::done: break;
    }
}
