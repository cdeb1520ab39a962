// userfile import and export: users from CSV into a user file, all or
// nothing in one transaction, and every user of a file out as CSV. A CSV file is read
// twice, once to check every row and once to insert; standard input once,
// checked as it is inserted. No module state.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/userfile/command_table.h"
#include "tools/userfile/csv.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/terminal_text.h"
#include "tools/userfile/user_csv.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/bulk_insert.h"
#include "userfile/user_id_set.h"

const char* const kImportHelp =
    "Adds the users of CSV (- for standard input) to FILE, in CSV order. The CSV has\n"
    "the header user_id,class,days_left,credits_available,total_ever,total_paid.\n"
    "All of them are added or none: a bad row, a user id already present, a full\n"
    "disk or another program's lock is reported as 'line N: ...', and the file stays\n"
    "exactly as it was, also when the import is killed. On a terminal a progress\n"
    "line shows while it runs.\n";

const char* const kExportHelp =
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

// The next user of the CSV into `user` (its texts the row's own): 1 with
// one, 0 at the end, -1 with what is wrong in `error` (a read error,
// malformed CSV, no header, a bad row).
int next_user(ImportInput& input, UserAccount& user, std::string& error) {
    const char* const header_error =
        "%s: line 1: expected the header "
        "user_id,class,days_left,credits_available,total_ever,total_paid";
    for (;;) {
        if (!input.reader->next(input.row)) {
            if (input.reader->read_error()) {
                error = failed("cannot read %s", input.name).message;
            } else if (input.reader->failed()) {
                error = failed("%s: %s", input.name, input.reader->error().c_str()).message;
            } else if (!input.header_read) {
                error = failed(header_error, input.name).message;
            } else {
                return 0;
            }
            return -1;
        }
        if (input.header_read) break;
        if (!is_user_header(input.row)) {
            error = failed(header_error, input.name).message;
            return -1;
        }
        input.header_read = true;
    }
    std::string reason;
    if (!user_from_row(input.row, user, reason)) {
        error = failed("%s: line %ld: %s", input.name, input.row.line, reason.c_str()).message;
        return -1;
    }
    return 1;
}

// Adds the user just read to `seen`; false with `error` saying that its id
// repeats an earlier line.
bool first_of_its_id(ImportInput& input, const UserAccount& user, UserIdSet& seen,
                     std::string& error) {
    long earlier = 0;
    if (seen.insert(user_id_text(user), input.row.line, &earlier)) return true;
    error = failed("%s: line %ld: user_id \"%s\" repeats line %ld", input.name, input.row.line,
                   shown_in_message(user_id_text(user)).c_str(), earlier)
                .message;
    return false;
}

// Bytes of the CSV taken so far (for the progress display).
uint64_t bytes_read(std::FILE* in) {
    long at = std::ftell(in);
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// The first pass over a CSV file: every row checked and no id repeated,
// nothing written.
Outcome check_rows(ImportInput& input, uint64_t size) {
    UserIdSet seen;
    Progress progress;
    progress_start(progress, std::string("checking ") + input.name, "rows", size);
    UserAccount user{};
    std::string error;
    uint64_t rows = 0;
    int got = 0;
    while ((got = next_user(input, user, error)) == 1) {
        if (!first_of_its_id(input, user, seen, error)) {
            got = -1;
            break;
        }
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, bytes_read(input.in));
    }
    progress_finish(progress);
    return got == 0 ? done() : failed("%s", error.c_str());
}

// Inserts every user of the CSV into `name` in one transaction (the
// user-file layer's bulk insert), in CSV order, and ends it: all are stored,
// or (whatever stops the import) none. With `seen` the rows are checked for
// repeated ids on the way (standard input, read once); without, check_rows
// has checked them.
Outcome insert_rows(ImportInput& input, const char* name, uint64_t size, UserIdSet* seen) {
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeNormal, outcome);
    if (file == nullptr) return outcome;
    uint16_t length = file->record_length;
    std::vector<uint8_t> record(length);

    Progress progress;
    progress_start(progress, std::string("importing into ") + name, "rows", size);
    UserAccount user{};
    std::string error;
    uint64_t rows = 0;
    BulkInsertOutcome bulk = insert_in_one_transaction(
        [&](BulkRecord& next) {
            if (rows > 0 && progress_due(progress, rows)) {
                progress_draw(progress, rows, bytes_read(input.in));
            }
            int got = next_user(input, user, error);
            if (got == 0) return BulkSupply::kEnd;
            if (got < 0 || (seen != nullptr && !first_of_its_id(input, user, *seen, error))) {
                return BulkSupply::kStop;
            }
            write_user_account(user, record.data(), length);
            next = {record.data(), length};
            ++rows;
            return BulkSupply::kRecord;
        },
        [&](long users) { progress_note(progress, "storing " + std::to_string(users) + " users"); });
    switch (bulk.result) {
    case BulkResult::kStored:
        close_record_file(file);
        progress_finish(progress);
        return done();
    case BulkResult::kDamaged:
        progress_finish(progress);
        close_record_file(file);
        return damaged_file(name, bulk.record, "imported");
    case BulkResult::kNotBegun:
        progress_finish(progress);
        close_record_file(file);
        return failed("%s: cannot begin the import: %s", name, status_text(bulk.status).c_str());
    case BulkResult::kNotStored:
        close_record_file(file);
        progress_finish(progress);
        return failed("%s: cannot store the users of %s: %s; nothing was imported", name,
                      input.name, status_text(bulk.status).c_str());
    case BulkResult::kRefused:
        error = bulk.status == kStatusDuplicateKey
                    ? failed("%s: line %ld: user_id \"%s\" is already in %s", input.name,
                             input.row.line, shown_in_message(user_id_text(user)).c_str(), name)
                          .message
                    : failed("%s: line %ld: cannot add user_id \"%s\" to %s: %s", input.name,
                             input.row.line, shown_in_message(user_id_text(user)).c_str(), name,
                             status_text(bulk.status).c_str())
                          .message;
        break;
    case BulkResult::kStopped: break;
    }
    progress_finish(progress);
    close_record_file(file);
    return failed("%s\n%s: nothing was imported", error.c_str(), name);
}

} // namespace

// userfile import: a CSV file is read twice, once to check every row and once
// to insert; standard input (or any stream that cannot be read again) once,
// checked as it is inserted. Either way the insert is one transaction: the
// file ends with every user of the CSV added, or exactly as it was.
Outcome command_import(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* csv_name = call.operands[1];
    if (!file_exists(name)) return no_such_file(name);
    bool from_stdin = std::strcmp(csv_name, "-") == 0;
    std::FILE* in = from_stdin ? stdin : std::fopen(csv_name, "rb");
    if (in == nullptr) return failed("cannot read %s: %s", csv_name, std::strerror(errno));
    struct stat info;
    bool regular = fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode);
    uint64_t size = regular ? static_cast<uint64_t>(info.st_size) : 0;

    Outcome outcome = done();
    if (regular) {
        CsvReader reader(in);
        ImportInput input{csv_name, in, &reader, {}, false};
        outcome = check_rows(input, size);
        if (outcome.ending == Ending::kDone && std::fseek(in, 0, SEEK_SET) != 0) {
            outcome = failed("cannot read %s again: %s", csv_name, std::strerror(errno));
        }
    }
    if (outcome.ending == Ending::kDone) {
        CsvReader reader(in);
        ImportInput input{csv_name, in, &reader, {}, false};
        UserIdSet seen;
        outcome = insert_rows(input, name, size, regular ? nullptr : &seen);
    }
    if (!from_stdin) std::fclose(in);
    return outcome;
}

Outcome command_export(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* csv_name = call.operands.size() > 1 ? call.operands[1] : nullptr;
    bool to_stdout = csv_name == nullptr || std::strcmp(csv_name, "-") == 0;
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    std::FILE* out = to_stdout ? stdout : std::fopen(csv_name, "wb");
    if (out == nullptr) {
        close_record_file(file);
        return failed("cannot write %s: %s", csv_name, std::strerror(errno));
    }
    std::fputs(kUserCsvHeader, out);
    std::vector<uint8_t> record(file->record_length);
    std::string line;
    Progress progress;
    progress_start(progress, std::string("exporting ") + name, "rows",
                   static_cast<uint64_t>(record_count()));
    uint64_t rows = 0;
    int error = 0; // the first failed write's errno
    uint16_t operation = kOpStepFirst;
    while (step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        line.clear();
        append_user_row(line, read_user_account(record.data()));
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() && error == 0) error = errno;
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, rows);
    }
    progress_finish(progress);
    close_record_file(file);
    bool ok = error == 0;
    if (std::fflush(out) != 0 || std::ferror(out)) {
        ok = false;
        if (error == 0) error = errno;
    }
    if (!to_stdout && std::fclose(out) != 0) {
        ok = false;
        if (error == 0) error = errno;
    }
    if (!ok) {
        return failed("cannot write %s: %s", to_stdout ? "standard output" : csv_name,
                      std::strerror(error != 0 ? error : EIO));
    }
    return done();
}
