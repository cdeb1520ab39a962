// userfile: the user-file tool. Creates an empty user-account file, imports
// users from CSV, exports and lists them, moves its records in and out as the
// record manager's save files, backs it up, checks it and shows its
// statistics, all through the record layer like any program of the library.
// Creating, listing, stat, backup and the dispatch live here; import and
// export (import_command.h), load and save (save_command.h), the whole-file
// check (check_command.h), what the commands share (userfile_common.h), CSV
// (csv.h), the user's record and row (user_account.h) and the file's
// specifications (user_file_spec.h) have modules of their own.
//
// Module state: none beyond what main sets up; every command opens the file,
// works on it as the current record file and closes it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/platform.h"
#include "platform/record_manager_interface.h"
#include "record/record.h"
#include "runtime/catastrophe.h"
#include "recman/backup.h"
#include "tools/userfile/check_command.h"
#include "tools/userfile/import_command.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/save_command.h"
#include "tools/userfile/user_csv.h"
#include "userfile/user_file_spec.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/user_record.h"

namespace {

// ------------------------------------------------------------- commands

const char* const kUsage =
    "usage: userfile COMMAND FILE [...]\n"
    "  create FILE [--record-length N]  create an empty user file (N from 338 to 4088)\n"
    "  import FILE CSV                  add the users of CSV (- for standard input)\n"
    "  export FILE [CSV]                write the users as CSV (default or -: standard output)\n"
    "  load FILE SAVEFILE               add the records of a save file (- for standard input)\n"
    "  save FILE SAVEFILE               write every record as a save file (- for standard output)\n"
    "  list FILE                        show the users as a table\n"
    "  stat FILE                        show record length, page size, records and keys\n"
    "  backup FILE DEST                 copy FILE to the new file DEST while it is in use\n"
    "  check FILE                       check the whole file; exit 1 when it is damaged\n"
    "Run 'userfile COMMAND --help' for one command.\n";

const char* const kCreateHelp =
    "usage: userfile create FILE [--record-length N]\n"
    "Creates an empty user file: records of N bytes (338 by default, at most 4088),\n"
    "key 0 the user id (unique, case-insensitive), key 1 the class (duplicates,\n"
    "case-insensitive). An existing file is never overwritten.\n";

const char* const kListHelp =
    "usage: userfile list FILE\n"
    "Shows every user of FILE, in the file's physical order, as a table.\n";

const char* const kStatHelp =
    "usage: userfile stat FILE\n"
    "Shows the record length, page size, number of records and the keys with\n"
    "their segments.\n";

const char* const kBackupHelp =
    "usage: userfile backup FILE DEST\n"
    "Copies the user file FILE to DEST, a new file, while other programs go on\n"
    "reading and writing FILE: the copy is FILE as it stood at one moment, and a\n"
    "writer waits a fraction of a second at most (about 0.15 s per million\n"
    "users). DEST must not exist (an existing file is never overwritten); it\n"
    "appears only once the copy is whole and on disk. On a terminal a progress\n"
    "line shows the pages copied.\n";

int command_create(const char* name, uint16_t record_length) {
    if (file_exists(name)) {
        fail("%s: file already exists", name);
        return kExitFailure;
    }
    uint8_t specification[kUserFileSpecificationSize];
    build_user_file_specification(specification, record_length, user_file_page_size(record_length));
    create_record_file(name, specification, sizeof specification, kCreateModeNoOverwrite);
    restore_record_file();
    return kExitOk;
}

// Text for the table: control bytes shown as '.', other bytes as stored.
std::string shown(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '.';
    }
    return out;
}

int command_list(const char* name) {
    RecordFile* file = open_user_file(name, kOpenModeReadOnly);
    if (file == nullptr) return kExitFailure;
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
    return kExitOk;
}

int command_stat(const char* name) {
    RecordFile* file = open_user_file(name, kOpenModeReadOnly);
    if (file == nullptr) return kExitFailure;
    stat_record_file(file->record_length);
    const uint8_t* answer = file->record_buffer;
    std::size_t answered = last_data_length() < file->record_length ? last_data_length()
                                                                    : file->record_length;
    int keys = answer[kFileSpecKeyCountOffset];
    std::printf("record length: %u\n", get_u16(answer + kFileSpecRecordLengthOffset));
    std::printf("page size: %u\n", get_u16(answer + kFileSpecPageSizeOffset));
    std::printf("records: %lu\n",
                static_cast<unsigned long>(get_u32(answer + kFileSpecRecordCountOffset)));
    std::printf("keys: %d\n", keys);
    std::size_t s = 0;
    for (int k = 0; k < keys; ++k) {
        bool more = true;
        while (more && kStatKeySpecsOffset + (s + 1) * kKeySpecificationSize <= answered) {
            const uint8_t* spec = answer + kStatKeySpecsOffset + s * kKeySpecificationSize;
            uint16_t flags = get_u16(spec + kKeySpecFlagsOffset);
            std::printf("key %d segment: position %u, length %u, flags 0x%04X%s%s%s, type %u\n", k,
                        get_u16(spec + kKeySpecPositionOffset), get_u16(spec + kKeySpecLengthOffset),
                        flags, flags & kKeyFlagDuplicates ? ", duplicates" : ", unique",
                        flags & kKeyFlagModifiable ? ", modifiable" : "",
                        flags & kKeyFlagCaseInsensitive ? ", case-insensitive" : "",
                        spec[kKeySpecTypeOffset]);
            more = (flags & kKeyFlagSegmented) != 0;
            ++s;
        }
    }
    std::printf("segments: %zu\n", s);
    close_record_file(file);
    return kExitOk;
}

int command_backup(const char* name, const char* destination) {
    char source_path[kHostPathSize];
    char destination_path[kHostPathSize];
    if (!dos_resolve_path(name, source_path, sizeof source_path)) {
        fail("%s: no such file", name);
        return kExitFailure;
    }
    if (!dos_resolve_path(destination, destination_path, sizeof destination_path)) {
        fail("cannot write %s", destination);
        return kExitFailure;
    }
    if (file_exists(destination)) {
        fail("%s: file already exists", destination);
        return kExitFailure;
    }
    // The record manager says first whether FILE is a user file at all.
    RecordFile* file = open_user_file(name, kOpenModeReadOnly);
    if (file == nullptr) return kExitFailure;
    close_record_file(file);

    Progress progress;
    progress_start(progress, std::string("backing up ") + name, "pages", 0);
    std::string error;
    BackupReport report;
    bool ok = backup_record_file(source_path, destination_path, error, report,
                                 [&progress](long done, long total) {
                                     progress.total = static_cast<uint64_t>(total);
                                     uint64_t pages = static_cast<uint64_t>(done);
                                     if (progress_due(progress, pages)) {
                                         progress_draw(progress, pages, pages);
                                     }
                                 });
    progress_finish(progress);
    if (!ok) {
        fail("%s", error.c_str());
        return kExitFailure;
    }
    return kExitOk;
}

bool wants_help(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

int usage_error(const char* message, const char* help) {
    std::fprintf(stderr, "userfile: %s\n%s", message, help);
    return kExitUsage;
}

int run(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : kExitOk;
    }
    std::string command = argv[1];
    struct Command {
        const char* name;
        const char* help;
    };
    const Command commands[] = {{"create", kCreateHelp}, {"import", kImportHelp}, {"export", kExportHelp}, {"load", kLoadHelp}, {"save", kSaveHelp}, {"list", kListHelp}, {"stat", kStatHelp}, {"backup", kBackupHelp}, {"check", kCheckHelp}};
    const char* help = nullptr;
    for (const Command& c : commands) {
        if (command == c.name) help = c.help;
    }
    if (help == nullptr) return usage_error(("unknown command '" + command + "'").c_str(), kUsage);
    if (wants_help(argc, argv)) {
        std::fputs(help, stdout);
        return kExitOk;
    }

    std::vector<const char*> operands;
    long record_length = kUserRecordLength;
    for (int i = 2; i < argc; ++i) {
        if (command == "create" && std::strcmp(argv[i], "--record-length") == 0) {
            long long value = 0;
            if (i + 1 >= argc || !parse_integer(argv[i + 1], kUserRecordLength, kMaxRecordLength, value)) {
                return usage_error("--record-length takes a number from 338 to 4088", help);
            }
            record_length = static_cast<long>(value);
            ++i;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage_error((std::string("unknown option '") + argv[i] + "'").c_str(), help);
        } else {
            operands.push_back(argv[i]);
        }
    }

    bool two = command == "import" || command == "load" || command == "save" ||
               command == "backup";
    size_t least = two ? 2 : 1;
    size_t most = two || command == "export" ? 2 : 1;
    if (operands.size() < least || operands.size() > most) {
        return usage_error("wrong number of arguments", help);
    }
    if (command == "create") return command_create(operands[0], static_cast<uint16_t>(record_length));
    if (command == "import") return command_import(operands[0], operands[1]);
    if (command == "export") return command_export(operands[0], operands.size() > 1 ? operands[1] : nullptr);
    if (command == "load") return command_load(operands[0], operands[1]);
    if (command == "save") return command_save(operands[0], operands[1]);
    if (command == "list") return command_list(operands[0]);
    if (command == "backup") return command_backup(operands[0], operands[1]);
    if (command == "check") return command_check(operands[0]);
    return command_stat(operands[0]);
}

} // namespace

int main(int argc, char** argv) {
    // A Linux tool: its output is stdout and stderr. The emulated screen stays
    // off the terminal unless the user asks for it; a record-manager failure is
    // told on stderr from the catastrophe box's text.
    setenv("DOS_DISPLAY", "off", 0);
    int status = kExitOk;
    int16_t resumed = with_recovery_point([&] { status = run(argc, argv); });
    if (resumed != 0) {
        print_catastrophe_text();
        return kExitRecordManager;
    }
    return status;
}
