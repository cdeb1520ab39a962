// The -CR command: a class report, a text file with a title, three heading
// lines and one fixed-width line per member of one class (user id, three
// credit figures, days left). The path is the whole file name.
//
// Module state (empty at program load):
//   report_path    the path argument as typed
//   report_output  the report file, open from its creation to the end of the
//                  scan (or to the process end on the empty path)
#include <array>
#include <cstring>

#include "console/console.h"
#include "platform/platform.h"
#include "text/number_ring.h"
#include "text/strings.h"
#include "utility/utility.h"

char report_path[kReportPathSize] = {};

namespace {

OutputFile* report_output = nullptr;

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

// The data line's columns: the id at least 30 wide, then three figures 25
// wide and the days 6 wide, each after its separating blanks. No figure fills
// its column (11 characters at most) nor do the days theirs (6 at most), so
// everything after the id is one fixed run of blanks with the numbers
// right-aligned in it.
constexpr std::size_t kIdColumnWidth = 30;
constexpr std::size_t kFigureColumn = 1 + 25; // a blank, then 25 columns
constexpr std::size_t kDaysColumn = 2 + 6;    // two blanks, then 6 columns
constexpr std::size_t kNumbersRun = 3 * kFigureColumn + kDaysColumn;
static_assert(kDecimalTextSize - 1 <= kFigureColumn - 1);
// The blanks put after the id in one copy: the most padding and the run.
constexpr std::size_t kBlanksSize = kIdColumnWidth + kNumbersRun;
// clang-format off
constexpr std::array<char, kBlanksSize> kBlanks = [] {
    std::array<char, kBlanksSize> blanks{};
    for (char& c : blanks) c = ' ';
    return blanks;
}();
// clang-format on
// Room for the longest data line: an id of 256 bytes all "\n" (each written
// as CR LF), the blanks, CR LF.
constexpr std::size_t kReportLineRoom = 2 * kUserIdRoom + kBlanksSize + 2;

void write_report_header(OutputFile* output) {
    write_output_text(output, "Report on Class: ");
    write_output_text(output, class_arg);
    write_output_text(output, "\n\n");
    write_output_text(output, kReportHeading1);
    write_output_text(output, kReportHeading2);
    write_output_text(output, kReportRule);
}

} // namespace

// The line "%-30s %25s %25s %25s  %6d\n" of a DOS text stream, built in the
// output buffer: the id, the blanks that pad it and the numbers' run, then
// each number's digits written back from the end of its column.
void write_report_line(OutputFile* output, const UserAccount& account) {
    char* end = put_user_id(output_room(output, kReportLineRoom), account);
    std::size_t id_length = account.user_id_length;
    std::memcpy(end, kBlanks.data(), kBlanksSize);
    end += id_length < kIdColumnWidth ? kIdColumnWidth - id_length : 0;
    const int32_t figures[] = {account.credits_available, account.total_ever,
                               account.total_paid};
    for (int32_t figure : figures) {
        end += kFigureColumn;
        long_to_decimal_before(end, figure);
    }
    end += kDaysColumn;
    long_to_decimal_before(end, account.days_left);
    *end++ = '\r';
    *end++ = '\n';
    output_commit(output, end);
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

    // Opening the report would empty the user file the scan is about to read.
    if (is_user_file(report_path)) {
        write_error_log(kReportIsUserFile);
        return;
    }
    report_output = open_output_file(report_path);
    if (report_output == nullptr) {
        write_error_log(kReportOpenFailed);
        return;
    }
    switch (scan_class_members(class_arg, report_output, write_report_header,
                               write_report_line)) {
    case ScanOutcome::empty: write_error_log(kUserFileEmpty); break;
    case ScanOutcome::write_failed: write_error_log(kReportWriteFailed); break;
    case ScanOutcome::done: break;
    }
}
