// userfile list: the users of a user file as a table, in physical order, its
// texts decoded from code page 437 for the terminal (terminal_text.h) and its
// columns padded by the cells they take. No module state.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/userfile/command_table.h"
#include "tools/userfile/terminal_text.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/user_account.h"

const char* const kListHelp =
    "Shows every user of FILE, in the file's physical order, as a table. User ids\n"
    "and classes are code page 437 text: shown as its characters in a UTF-8\n"
    "locale; in any other (C, POSIX) control bytes show as '.' and bytes from 80h\n"
    "on as '?'. export and save keep the bytes as they are.\n";

Outcome command_list(const CommandCall& call) {
    const char* name = call.operands[0];
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    const bool utf8 = locale_is_utf8();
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
        std::printf("%s %s %6d %11ld %11ld %11ld\n",
                    padded(table_text(user_id_text(user), utf8), 20).c_str(),
                    padded(table_text(class_name_text(user), utf8), 19).c_str(), user.days_left,
                    static_cast<long>(user.credits_available), static_cast<long>(user.total_ever),
                    static_cast<long>(user.total_paid));
        ++users;
    }
    close_record_file(file);
    std::printf("%ld user%s\n", users, users == 1 ? "" : "s");
    return done();
}
