// userfile check: runs the record manager's whole-file check and prints what
// it found, one line per problem with the place it lies at (a record's
// position, a page, a key, the file), then a summary line.
// No module state.
#include "tools/check_command.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/platform.h"
#include "recman/file_check.h"

namespace {

constexpr std::size_t kHostPathSize = 4096;
constexpr int kExitSound = 0;
constexpr int kExitDamaged = 1;

void print_problem(const char* line, void* context) {
    std::printf("%s: %s\n", static_cast<const char*>(context), line);
}

} // namespace

const char* const kCheckHelp =
    "usage: userfile check FILE\n"
    "Checks FILE whole: its size against its header, its specification, every\n"
    "page (SQLite's integrity check), every record's checksum, every key entry\n"
    "against its record, every index entry against the record it points at\n"
    "(where the page check finds an index wrong), the record count against each\n"
    "key's index and the counts Stat answers against the records. Prints\n"
    "one line per problem with where it lies ('position N' is a record's\n"
    "physical position, as Get Position gives it), then a summary line. Exit\n"
    "status 0 for a sound file, 1 for a damaged one or one that cannot be read.\n";

int command_check(const char* name) {
    char host[kHostPathSize];
    struct stat info;
    if (!dos_resolve_path(name, host, sizeof host) || stat(host, &info) != 0) {
        std::fprintf(stderr, "userfile: %s: no such file\n", name);
        return kExitDamaged;
    }
    CheckSummary summary = check_record_file(host, print_problem, const_cast<char*>(name));
    if (!summary.readable) {
        std::fprintf(stderr, "userfile: %s: cannot be checked\n", name);
        return kExitDamaged;
    }
    if (summary.problems == 0) {
        std::printf("%s: %ld record%s, sound\n", name, summary.records,
                    summary.records == 1 ? "" : "s");
        return kExitSound;
    }
    std::printf("%s: %ld record%s, %ld problem%s\n", name, summary.records,
                summary.records == 1 ? "" : "s", summary.problems,
                summary.problems == 1 ? "" : "s");
    return kExitDamaged;
}
