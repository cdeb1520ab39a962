// classcount: counts the users of each class in a user file and shows the
// counts on the console. An example of a program built on the installed
// library: it reads the file through the record layer, walking key 1 (the
// class; duplicates, case-insensitive) so that the members of one class come
// one after another, and prints with screen_printf into video memory, which is
// shown on the terminal (DOS_SCREEN_FILE=path also saves the final screen).
//
// Usage: classcount [FILE]     FILE defaults to bbsusr.dat in the current folder
// Build: make (pkg-config), or cmake (find_package); by hand:
//        g++ -std=c++20 -o classcount classcount.cpp $(pkg-config --cflags --libs corvane)
// Run, in a copy of this folder, on the users.csv shipped beside it:
//        userfile create bbsusr.dat
//        userfile import bbsusr.dat users.csv
//        ./classcount     # "Users per class in bbsusr.dat", then demo 3, Regular 2,
//                         # SYSOP 1, Visitor 1 and "7 users in 4 classes"
//
// Exit status 0. A file the record manager cannot open, or one without a
// class key, ends in the catastrophe box and CATASTRO.TXT with status 90.
#include <cstdint>
#include <cstring>

#include "console/console.h"
#include "record/record.h"
#include "text/number_ring.h"
#include "text/strings.h"
#include "userfile/user_account.h"

namespace {

constexpr int16_t kClassKey = 1;                   // key 1 of a user file
constexpr int kClassTextSize = kClassNameRoom + 1; // the field and a zero

// The class of `record`, terminated even when the host filled its field.
void class_of(const uint8_t* record, char* name) {
    UserAccount account = read_user_account(record);
    std::memcpy(name, account.class_name, account.class_name_length);
    name[account.class_name_length] = '\0';
}

void show_class(const char* name, int32_t users) {
    screen_printf("  %-20s %s\n", name[0] != '\0' ? name : "(no class)", long_to_text(users));
}

} // namespace

int main(int argc, char** argv) {
    const char* file_name = argc > 1 ? argv[1] : "bbsusr.dat";
    static uint8_t record[kUserRecordLength];

    screen_printf("Users per class in %s\n\n", file_name);
    RecordFile* file = open_record_file(file_name, kUserRecordLength);

    // One run of equal classes (A-Z matched without regard to case, as the
    // key orders them) at a time; its first spelling names it.
    char run_class[kClassTextSize] = "";
    int32_t run_users = 0, users = 0, classes = 0;
    int16_t found = obtain_record(record, nullptr, kClassKey, kOpGetFirst);
    while (found != 0) {
        char name[kClassTextSize];
        class_of(record, name);
        if (run_users > 0 && same_text(name, run_class) == 0) {
            show_class(run_class, run_users);
            ++classes;
            run_users = 0;
        }
        if (run_users == 0) copy_bounded(run_class, name, kClassTextSize);
        ++run_users;
        ++users;
        found = obtain_record(record, nullptr, kClassKey, kOpGetNext);
    }
    if (run_users > 0) {
        show_class(run_class, run_users);
        ++classes;
    }
    close_record_file(file);

    screen_printf("\n%s users in %s classes\n", long_to_text(users), long_to_text(classes));
    return 0;
}
