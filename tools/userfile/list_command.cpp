// userfile list: the users of a user file as a table, in physical order.
// No module state.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/userfile/command_table.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/user_account.h"

const char* const kListHelp =
    "Shows every user of FILE, in the file's physical order, as a table.\n";

namespace {

// Text for the table: control bytes shown as '.', other bytes as stored.
std::string shown(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '.';
    }
    return out;
}

} // namespace

Outcome command_list(const CommandCall& call) {
    const char* name = call.operands[0];
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    std::printf("%-20s %-19s %6s %11s %11s %11s\n", "User id", "Class", "Days", "Credits",
                "Total ever", "Total paid");
    std::printf("%-20s %-19s %6s %11s %11s %11s\n", "--------------------",
                "-------------------", "------", "-----------", "-----------", "-----------");
    std::vector<uint8_t> record(file->record_length);
    long users = 0;
    uint16_t operation = kOpStepFirst;
    while (step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        UserAccount user = read_user_account(record.data());
        std::printf("%-20s %-19s %6d %11ld %11ld %11ld\n", shown(user_id_text(user)).c_str(),
                    shown(class_name_text(user)).c_str(), user.days_left,
                    static_cast<long>(user.credits_available), static_cast<long>(user.total_ever),
                    static_cast<long>(user.total_paid));
        ++users;
    }
    close_record_file(file);
    std::printf("%ld user%s\n", users, users == 1 ? "" : "s");
    return done();
}
