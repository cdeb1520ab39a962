// userfile import and export (see import_command.h). A CSV file is read
// twice, once to check every row and once to insert; standard input once,
// checked as it is inserted. No module state.
#include "tools/userfile/import_command.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/record_manager_interface.h"
#include "record/record.h"
#include "tools/userfile/csv.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/terminal_text.h"
#include "tools/userfile/user_csv.h"
#include "userfile/user_id_set.h"
#include "tools/userfile/userfile_common.h"

const char* const kImportHelp =
    "usage: userfile import FILE CSV\n"
    "Adds the users of CSV (- for standard input) to FILE, in CSV order. The CSV has\n"
    "the header user_id,class,days_left,credits_available,total_ever,total_paid.\n"
    "All of them are added or none: a bad row, a user id already present, a full\n"
    "disk or another program's lock is reported as 'line N: ...', and the file stays\n"
    "exactly as it was, also when the import is killed. On a terminal a progress\n"
    "line shows while it runs.\n";

const char* const kExportHelp =
    "usage: userfile export FILE [CSV]\n"
    "Writes every user of FILE, in the file's physical order, as CSV with the\n"
    "import header to CSV (standard output when absent or -).\n";

namespace {

// The CSV an import reads, row by row, and where it stands.
struct ImportInput {
    const char* name; // as given on the command line
    std::FILE* in;
    CsvReader* reader;
    CsvRow row;
    bool header_read;
};

// The next user of the CSV into `user`: 1 with one, 0 at the end, -1 after
// saying what is wrong (a read error, malformed CSV, no header, a bad row).
int next_user(ImportInput& input, UserAccount& user) {
    const char* const header_error =
        "userfile: %s: line 1: expected the header "
        "user_id,class,days_left,credits_available,total_ever,total_paid\n";
    for (;;) {
        if (!input.reader->next(input.row)) {
            if (input.reader->read_error()) {
                std::fprintf(stderr, "userfile: cannot read %s\n", input.name);
            } else if (input.reader->failed()) {
                std::fprintf(stderr, "userfile: %s: %s\n", input.name,
                             input.reader->error().c_str());
            } else if (!input.header_read) {
                std::fprintf(stderr, header_error, input.name);
            } else {
                return 0;
            }
            return -1;
        }
        if (input.header_read) break;
        if (!is_user_header(input.row)) {
            std::fprintf(stderr, header_error, input.name);
            return -1;
        }
        input.header_read = true;
    }
    std::string error;
    if (!user_from_row(input.row, user, error)) {
        std::fprintf(stderr, "userfile: %s: line %ld: %s\n", input.name, input.row.line,
                     error.c_str());
        return -1;
    }
    return 1;
}

// Adds the user just read to `seen`; false after saying that its id repeats
// an earlier line.
bool first_of_its_id(ImportInput& input, const UserAccount& user, UserIdSet& seen) {
    long earlier = 0;
    if (seen.insert(user_id_text(user), input.row.line, &earlier)) return true;
    std::fprintf(stderr, "userfile: %s: line %ld: user_id \"%s\" repeats line %ld\n", input.name,
                 input.row.line, shown_in_message(user_id_text(user)).c_str(), earlier);
    return false;
}

// Bytes of the CSV taken so far (for the progress display).
uint64_t bytes_read(std::FILE* in) {
    long at = std::ftell(in);
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// The first pass over a CSV file: every row checked and no id repeated,
// nothing written. kExitOk, or kExitFailure after saying why.
int check_rows(ImportInput& input, uint64_t size) {
    UserIdSet seen;
    Progress progress;
    progress_start(progress, std::string("checking ") + input.name, "rows", size);
    UserAccount user{};
    uint64_t rows = 0;
    int got = 0;
    while ((got = next_user(input, user)) == 1) {
        if (!first_of_its_id(input, user, seen)) break;
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, bytes_read(input.in));
    }
    progress_finish(progress);
    return got == 0 ? kExitOk : kExitFailure;
}

// Inserts every user of the CSV into `name` in one transaction, in CSV
// order, and ends it: all are stored, or (whatever stops the import) none.
// With `seen` the rows are checked for repeated ids on the way (standard
// input, read once); without, check_rows has checked them.
int insert_rows(ImportInput& input, const char* name, uint64_t size, UserIdSet* seen) {
    RecordFile* file = open_user_file(name, kOpenModeNormal);
    if (file == nullptr) return kExitFailure;
    uint16_t length = file->record_length;
    std::vector<uint8_t> record(length);
    int16_t status = record_manager_call(kOpBeginTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) {
        close_record_file(file);
        std::fprintf(stderr, "userfile: %s: cannot begin the import: %s\n", name,
                     status_text(status).c_str());
        return kExitFailure;
    }

    Progress progress;
    progress_start(progress, std::string("importing into ") + name, "rows", size);
    UserAccount user{};
    uint64_t rows = 0;
    int got = 0;
    bool refused = false;
    while (!refused && (got = next_user(input, user)) == 1) {
        if (seen != nullptr && !first_of_its_id(input, user, *seen)) {
            refused = true;
            break;
        }
        write_user_account(user, record.data(), length);
        status = record_manager_call(kOpInsert, record.data(), file->key_buffer, 0, length);
        if (status == kStatusDuplicateKey) {
            std::fprintf(stderr, "userfile: %s: line %ld: user_id \"%s\" is already in %s\n",
                         input.name, input.row.line, shown_in_message(user_id_text(user)).c_str(), name);
            refused = true;
        } else if (status != kStatusOk) {
            std::fprintf(stderr, "userfile: %s: line %ld: cannot add user_id \"%s\" to %s: %s\n",
                         input.name, input.row.line, shown_in_message(user_id_text(user)).c_str(), name,
                         status_text(status).c_str());
            refused = true;
        }
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, bytes_read(input.in));
    }
    if (refused || got != 0) {
        progress_finish(progress);
        record_manager_call(kOpAbortTransaction, nullptr, nullptr, 0, 0);
        close_record_file(file);
        std::fprintf(stderr, "userfile: %s: nothing was imported\n", name);
        return kExitFailure;
    }
    progress_note(progress, "storing " + std::to_string(rows) + " users");
    status = record_manager_call(kOpEndTransaction, nullptr, nullptr, 0, 0);
    close_record_file(file);
    progress_finish(progress);
    if (status != kStatusOk) {
        std::fprintf(stderr, "userfile: %s: cannot store the users of %s: %s; nothing was imported\n",
                     name, input.name, status_text(status).c_str());
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace

// userfile import: a CSV file is read twice, once to check every row and once
// to insert; standard input (or any stream that cannot be read again) once,
// checked as it is inserted. Either way the insert is one transaction: the
// file ends with every user of the CSV added, or exactly as it was.
int command_import(const char* name, const char* csv_name) {
    if (!file_exists(name)) {
        fail("%s: no such file", name);
        return kExitFailure;
    }
    bool from_stdin = std::strcmp(csv_name, "-") == 0;
    std::FILE* in = from_stdin ? stdin : std::fopen(csv_name, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "userfile: cannot read %s: %s\n", csv_name, std::strerror(errno));
        return kExitFailure;
    }
    struct stat info;
    bool regular = fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode);
    uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;

    int status = kExitOk;
    if (regular) {
        CsvReader reader(in);
        ImportInput input{csv_name, in, &reader, {}, false};
        status = check_rows(input, size);
        if (status == kExitOk && std::fseek(in, 0, SEEK_SET) != 0) {
            std::fprintf(stderr, "userfile: cannot read %s again: %s\n", csv_name,
                         std::strerror(errno));
            status = kExitFailure;
        }
    }
    if (status == kExitOk) {
        CsvReader reader(in);
        ImportInput input{csv_name, in, &reader, {}, false};
        UserIdSet seen;
        status = insert_rows(input, name, size, regular ? nullptr : &seen);
    }
    if (!from_stdin) std::fclose(in);
    return status;
}

int command_export(const char* name, const char* csv_name) {
    bool to_stdout = csv_name == nullptr || std::strcmp(csv_name, "-") == 0;
    RecordFile* file = open_user_file(name, kOpenModeReadOnly);
    if (file == nullptr) return kExitFailure;
    std::FILE* out = to_stdout ? stdout : std::fopen(csv_name, "wb");
    if (out == nullptr) {
        close_record_file(file);
        std::fprintf(stderr, "userfile: cannot write %s: %s\n", csv_name, std::strerror(errno));
        return kExitFailure;
    }
    std::fputs(kUserCsvHeader, out);
    std::vector<uint8_t> record(file->record_length);
    std::string line;
    Progress progress;
    progress_start(progress, std::string("exporting ") + name, "rows",
                   static_cast<uint64_t>(record_count()));
    uint64_t rows = 0;
    uint16_t operation = kOpStepFirst;
    while (step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        line.clear();
        append_user_row(line, read_user_account(record.data()));
        std::fwrite(line.data(), 1, line.size(), out);
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, rows);
    }
    progress_finish(progress);
    close_record_file(file);
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    if (!to_stdout && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "userfile: cannot write %s\n", to_stdout ? "standard output" : csv_name);
        return kExitFailure;
    }
    return kExitOk;
}
