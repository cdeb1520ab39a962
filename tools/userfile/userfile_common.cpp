// What the commands of userfile share (see userfile_common.h).
#include "tools/userfile/userfile_common.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "runtime/catastrophe.h"
#include "tools/userfile/command_files.h"
#include "userfile/maintenance.h"
#include "userfile/user_file.h"

// ------------------------------------------------------------- outcomes

namespace {

// `format` with `arguments` as printf makes them, however long.
std::string formatted(const char* format, va_list arguments) {
    va_list again;
    // The first vsnprintf, which measures the length, uses up arguments; the second pass needs a
    // list of its own.
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    // The size passed counts the closing zero, which lands on the string's own terminator. A
    // negative length, meaning a formatting error, leaves the text empty.
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The exit status of each ending, and what it means in --help.
struct EndingStatus {
    Ending ending;
    int status;
    const char* meaning;
};
// clang-format off
constexpr EndingStatus kEndingStatuses[] = {
    {Ending::kDone,          kExitOk,            "success"},
    {Ending::kFailed,        kExitFailure,       "failure: a missing or unfit file, a bad row or entry, an I/O error"},
    {Ending::kUsage,         kExitUsage,         "usage error: an unknown command or option, a bad value or operand count"},
    {Ending::kRecordManager, kExitRecordManager, "the record manager failed unexpectedly (also logged in CATASTRO.TXT)"},
};
// clang-format on

} // namespace

Outcome done() { return {Ending::kDone, std::string(), std::string()}; }

// The text is held in the outcome and not printed here; finish_command writes it, so a failed
// write can still change the exit status.
Outcome done_printing(const std::string& text) {
    return {Ending::kDone, std::string(), std::string(), text};
}

// Built from the table finish_command takes its status from, so the help and the real exit codes
// agree.
std::string exit_status_text() {
    std::string text;
    for (const EndingStatus& row : kEndingStatuses) {
        char number[16];
        std::snprintf(number, sizeof number, "  %-4d ", row.status);
        text += number + std::string(row.meaning) + "\n";
    }
    return text;
}

// Takes a printf format, so text from outside, such as a file name, must be passed as an argument
// and not as the format.
Outcome failed(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Outcome outcome{Ending::kFailed, formatted(format, arguments), std::string()};
    va_end(arguments);
    return outcome;
}

// The message is taken as it is, not as a format, so a percent sign in it is harmless.
Outcome usage_error(const std::string& message, const std::string& help) {
    return {Ending::kUsage, message, help};
}

// Reduces the box's text to plain message lines: trailing blanks are cut and blank lines dropped,
// while blanks at the start of a line stay. The lines are joined by LF for finish_command to split
// again.
Outcome record_manager_failure() {
    std::string text = catastrophe_text();
    std::string lines;
    std::size_t start = 0;
    // Each pass moves start past the line's LF. The last line sets it to size + 1, which ends the
    // loop even when the text is empty.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t last = line.find_last_not_of(' ');
        if (last != std::string::npos) {
            if (!lines.empty()) lines += '\n';
            lines += line.substr(0, last + 1);
        }
        start = end + 1;
    }
    // An I/O error is told with the file, the place and the system's reason.
    std::string storage = last_storage_failure_text();
    if (last_record_status() == kStatusIoError && !storage.empty()) lines += "\n" + storage;
    return {Ending::kRecordManager, lines, std::string()};
}

// Must be the last step of the program's output, since it closes stdout. The order matters: the
// output is written and closed first, so that a write error can still replace the outcome before
// the message and status are chosen.
int finish_command(const Outcome& given) {
    std::fputs(given.output.c_str(), stdout);
    // Standard output is closed here, whatever the command wrote to it: a
    // write that failed makes a done command fail with the reason.
    Outcome outcome = given;
    bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    // Saved at once, because fclose may overwrite errno.
    int error = errno;
    // The close runs in either case, but its error counts only if the flush succeeded; otherwise
    // the earlier reason is kept.
    if (std::fclose(stdout) != 0 && written) {
        written = false;
        error = errno;
    }
    // A command that already failed keeps its own message and status.
    if (!written && outcome.ending == Ending::kDone) {
        outcome = failed("cannot write standard output: %s", std::strerror(error));
    }
    const std::string& text = outcome.message;
    // Puts the program's name before every line: "a\nb" gives "userfile: a" and "userfile: b". An
    // empty message prints nothing.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The piece is not closed by a zero at its LF, so its length is given as the precision.
        std::fprintf(stderr, "userfile: %.*s\n", static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
    std::fputs(outcome.help.c_str(), stderr);
    for (const EndingStatus& row : kEndingStatuses) {
        if (row.ending == outcome.ending) return row.status;
    }
    return kExitFailure;
}

// Reports without ending the command: the outcome and exit status stay as they are. The text gets
// a single prefix, even if it has several lines.
void warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatted(format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "userfile: %s\n", text.c_str());
}

// ------------------------------------------------------------- the file

bool file_exists(const char* name) { return named_file_exists(name); }

namespace {

// Why the record manager refused to open a file, as the user is told it.
struct OpenRefusal {
    int16_t status;
    const char* text;
};
// clang-format off
const OpenRefusal kOpenRefusals[] = {
    {kStatusNotRecordFile, "not a record file, or one of another format"},
    {kStatusIoError, "a damaged record file: its size, header or specification is not sound"},
    {kStatusInvalidFileName, "not a file name the host can resolve"},
    {kStatusFileNotFound, "no such file"},
    {kStatusAccessDenied, "permission denied"},
    {kStatusFileInUse, "another program holds the file exclusively or is writing to it"},
    {kStatusFileTableFull, "too many files are open"},
};
// clang-format on

// What a path that is not a regular file is, for a refusal of status 30.
const char* kind_text(const char* name) {
    std::string host;
    // A null result tells open_refusal_text to use the general text of its table.
    if (!host_path_of(name, host)) return nullptr;
    switch (host_file_kind(host.c_str())) {
    case HostFileKind::kDirectory: return "a folder, not a record file";
    case HostFileKind::kFifo: return "a FIFO, not a record file";
    case HostFileKind::kDevice: return "a device, not a record file";
    case HostFileKind::kSocket: return "a socket, not a record file";
    default: return nullptr;
    }
}

} // namespace

// Picks the most exact reason at hand: the recorded storage failure for an I/O error, then the
// kind of a path that is not a regular file, then the table, and last a general phrase. A folder
// refused with status 30 gives "NAME: a folder, not a record file (status 30)".
std::string open_refusal_text(const char* name, int16_t status) {
    // A read that failed is an I/O error of the file, no sign of damage.
    std::string storage = last_storage_failure_text();
    if (status == kStatusIoError && !storage.empty()) {
        return std::string(name) + ": " + storage + " (status 2)";
    }
    const char* text = status == kStatusNotRecordFile ? kind_text(name) : nullptr;
    for (const OpenRefusal& row : kOpenRefusals) {
        // The table is consulted only while no text is set, so the kind found above is not
        // overwritten.
        if (text == nullptr && row.status == status) text = row.text;
    }
    std::string told = std::string(name) + ": " + (text != nullptr ? text : "cannot be opened");
    return told + " (status " + std::to_string(status) + ")";
}

Outcome no_such_file(const char* name) {
    int error = named_file_error(name);
    // ENOTDIR means that a part of the path before the last is not a folder, so the file cannot
    // exist. Other errors, such as a denied search of a folder, are told in the system's words.
    if (error == 0 || error == ENOENT || error == ENOTDIR) return failed("%s: no such file", name);
    return failed("%s: %s", name, std::strerror(error));
}

// On success returns the open file, which the caller must close, and leaves outcome done. On
// failure returns null with the message in outcome, so callers can return it directly.
RecordFile* open_user_file_or_fail(const char* name, int16_t mode, Outcome& outcome) {
    // Runs before the open, so a path it refuses never reaches open_user_file.
    outcome = refuse_unless_regular(name, kUserFileMeant);
    if (outcome.ending != Ending::kDone) return nullptr;
    OpenedUserFile opened = open_user_file(name, mode);
    switch (opened.result) {
    case UserFileOpening::kOpened: return opened.file;
    case UserFileOpening::kNoSuchFile: outcome = no_such_file(name); break;
    case UserFileOpening::kShortRecords:
        outcome = failed("%s: records are shorter than 338 bytes, not a user file", name);
        break;
    case UserFileOpening::kRefused:
        // The finished text goes through "%s" because a file name in it may contain a percent
        // sign.
        outcome = failed("%s", open_refusal_text(name, opened.status).c_str());
        break;
    }
    return nullptr;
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

// Names the place by the last good position, as the damaged record's own is not known here; 0
// means none was read before it. The last parameter is the verb of the message, such as
// "exported", and hides the function done() in this body.
Outcome damaged_file(const char* name, long after, const char* done) {
    std::string place = after == 0 ? std::string("the first record")
                                   : "the record after position " + std::to_string(after);
    return failed("%s: %s is damaged (status 2); nothing was %s (userfile check tells every "
                  "problem)",
                  name, place.c_str(), done);
}

// Every result carries the number; a status without a row in the table gives the number alone, as
// in "status 99".
std::string status_text(int16_t status) {
    std::string text = "status " + std::to_string(status);
    // An I/O error says which file failed, where, and why.
    std::string storage = last_storage_failure_text();
    // Comes before the table, whose row for this status would say just "an I/O error".
    if (status == kStatusIoError && !storage.empty()) return storage + " (" + text + ")";
    for (const StatusText& row : kStatusTexts) {
        if (row.status == status) return std::string(row.text) + " (" + text + ")";
    }
    return text;
}
