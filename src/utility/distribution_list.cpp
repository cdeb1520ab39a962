// The -DL command: a distribution list for the host's e-mail facility, the
// path argument with ".DIS" appended, holding the key line, the charge line,
// an empty line and the user id of every member of one class.
//
// Module state (empty at program load):
//   list_key     the key argument, upper-cased
//   list_charge  the charge argument as typed
//   list_path    the path argument with ".DIS" appended
//   list_output  the list file, open from its creation to the end of the scan
//                (or to the process end on the empty path)
#include <cstring>

#include "console/console.h"
#include "platform/platform.h"
#include "text/strings.h"
#include "utility/utility.h"

char list_path[kListPathSize] = {};

namespace {

char list_key[kListKeySize] = {};
char list_charge[kListChargeSize] = {};
OutputFile* list_output = nullptr;

// The longest path argument: the buffer also holds ".DIS" and the zero.
constexpr size_t kListPathArgumentMax = kListPathSize - 1 - 4;

bool fits(const char* text, int size) { return std::strlen(text) < static_cast<size_t>(size); }

// The longest member line: an id of 256 bytes all "\n" (each written as
// CR LF), then CR LF.
constexpr std::size_t kListLineRoom = 2 * kUserIdRoom + 2;

void write_list_header(OutputFile* output) {
    write_output_text(output, "key required=");
    write_output_text(output, list_key);
    write_output_text(output, "\ncharge=");
    write_output_text(output, list_charge);
    write_output_text(output, "\n\n");
}

// The line "%s\n" of a DOS text stream, built in the output buffer.
void write_list_member(OutputFile* output, const UserAccount& account) {
    char* end = put_user_id(output_room(output, kListLineRoom), account);
    *end++ = '\r';
    *end++ = '\n';
    output_commit(output, end);
}

} // namespace

// Every argument is checked against its buffer where it is copied; one that
// does not fit is refused with an error-log entry and nothing is created. The
// class is checked only after the progress line, which shows it as typed.
void write_distribution_list(const char* class_text, const char* key_text,
                             const char* charge_text, const char* path_text) {
    bool class_fits = fits(class_text, kClassArgSize);
    if (class_fits) copy_bounded(class_arg, class_text, kClassArgSize);
    screen_printf("\nCreating Distribution file from users in class %s\n",
                  class_fits ? class_arg : class_text);
    if (!class_fits) {
        write_error_log(kClassTooLong);
        return;
    }

    if (!fits(key_text, kListKeySize)) {
        write_error_log(kKeyTooLong);
        return;
    }
    copy_bounded(list_key, key_text, kListKeySize);
    for (char* c = list_key; *c != 0; ++c) {
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    }

    if (!all_digits(charge_text)) {
        write_error_log(kChargeNotNumber);
        return;
    }
    if (!fits(charge_text, kListChargeSize)) {
        write_error_log(kChargeTooLong);
        return;
    }
    copy_bounded(list_charge, charge_text, kListChargeSize);

    if (std::strlen(path_text) > kListPathArgumentMax) {
        write_error_log(kListPathTooLong);
        return;
    }
    copy_bounded(list_path, path_text, kListPathSize);
    append_bounded(list_path, kListExtension, kListPathSize);

    // Opening the list would empty the user file the scan is about to read.
    if (is_user_file(list_path)) {
        write_error_log(kListIsUserFile);
        return;
    }
    list_output = open_output_file(list_path);
    if (list_output == nullptr) {
        write_error_log(kListOpenFailed);
        return;
    }
    switch (scan_class_members(class_arg, list_output, write_list_header, write_list_member)) {
    case ScanOutcome::empty: write_error_log(kUserFileEmpty); break;
    case ScanOutcome::write_failed: write_error_log(kListWriteFailed); break;
    case ScanOutcome::done: break;
    }
}
