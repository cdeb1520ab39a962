// userfile import and export: users from CSV into a user file, all or
// nothing in one transaction, and every user of a file out as CSV. A CSV
// file is read twice, once to check every row and once to insert; standard
// input (or any stream that cannot be read again) once, checked as it is
// inserted. The file's unique key 0 finds a user id repeated or already
// there as it is inserted, so the import holds no set of ids and its memory
// stays the same for any number of users. Only when an id is refused is the
// CSV read once more, to tell which line it repeats: a file from its start,
// a stream from a copy kept on disk as it was read. No module state.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/userfile/command_table.h"
#include "tools/userfile/command_files.h"
#include "tools/userfile/csv.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/terminal_text.h"
#include "tools/userfile/user_csv.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/bulk_insert.h"
#include "userfile/user_file.h"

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

// Bytes of the CSV taken so far (for the progress display).
uint64_t bytes_read(std::FILE* in) {
    long at = std::ftell(in);
    return at > 0 ? static_cast<uint64_t>(at) : 0;
}

// Where an import reads its CSV: the file, which can be read again from
// where it stood, or a stream that cannot go back (a pipe), copied as it is
// read into a private file that can.
class ImportSource {
public:
    // Done, or failed saying why when `csv_name` cannot be opened.
    Outcome open(const char* csv_name) {
        std::string host;
        if (std::strcmp(csv_name, "-") == 0) {
            in_ = stdin;
        } else if (host_path_of(csv_name, host)) {
            in_ = std::fopen(host.c_str(), "rb");
            owned_ = in_ != nullptr;
        } else {
            errno = ENOENT;
        }
        if (in_ == nullptr) return failed("cannot read %s: %s", csv_name, std::strerror(errno));
        struct stat info;
        if (fstat(fileno(in_), &info) == 0 && S_ISREG(info.st_mode)) {
            size_ = static_cast<uint64_t>(info.st_size);
        }
        start_ = ftello(in_);
        if (start_ < 0 || fseeko(in_, start_, SEEK_SET) != 0) {
            copy_ = std::tmpfile();
            if (copy_ == nullptr) {
                return failed("cannot keep a copy of %s: %s", csv_name, std::strerror(errno));
            }
        }
        return done();
    }
    ~ImportSource() {
        if (owned_) std::fclose(in_);
        if (copy_ != nullptr) std::fclose(copy_);
    }

    std::FILE* in() const { return in_; }
    std::FILE* copy() const { return copy_; }
    // True when the CSV can be read twice without a copy (a file).
    bool rereadable() const { return copy_ == nullptr; }
    uint64_t size() const { return size_; } // 0 when not known

    // The same bytes again from their start; null when they cannot be had.
    std::FILE* again() {
        std::FILE* file = copy_ != nullptr ? copy_ : in_;
        off_t at = copy_ != nullptr ? 0 : start_;
        if (std::fflush(file) != 0 || std::ferror(file) != 0 || fseeko(file, at, SEEK_SET) != 0) {
            return nullptr;
        }
        return file;
    }

private:
    std::FILE* in_ = nullptr;
    bool owned_ = false;
    uint64_t size_ = 0;
    off_t start_ = 0;
    std::FILE* copy_ = nullptr;
};

// The line of the first user of the CSV at `again` (read from its start)
// whose id equals `id` as the key compares them, before line `before`; 0
// when there is none, -1 when the CSV cannot be read back (null).
long earlier_line_of(std::FILE* again, const std::string& id, long before) {
    if (again == nullptr) return -1;
    const std::string wanted = folded(id);
    CsvReader reader(again);
    CsvRow row;
    bool header = true;
    while (reader.next(row) && row.line < before) {
        if (!header && !row.fields.empty() && folded(row.fields[0]) == wanted) return row.line;
        header = false;
    }
    return reader.failed() ? -1 : 0;
}

// The `record`th user row of the CSV at `again` (read from its start, the
// header not counted) into `row`, and its user into `user` (its texts
// the row's own);
// false when the CSV cannot be read back (null) or holds no such row.
bool user_row_of(std::FILE* again, long record, CsvRow& row, UserAccount& user) {
    if (again == nullptr) return false;
    CsvReader reader(again);
    std::string reason;
    for (long rows = -1; reader.next(row);) { // the header is row 0
        if (++rows == record) return user_from_row(row, user, reason);
    }
    return false;
}

// The first pass over a CSV file: every row checked, nothing written.
Outcome check_rows(ImportSource& source, const char* csv_name) {
    CsvReader reader(source.in());
    ImportInput input{csv_name, source.in(), &reader, {}, false};
    Progress progress;
    progress_start(progress, std::string("checking ") + csv_name, "rows", source.size());
    UserAccount user{};
    std::string error;
    uint64_t rows = 0;
    int got = 0;
    while ((got = next_user(input, user, error)) == 1) {
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, bytes_read(input.in));
    }
    progress_finish(progress);
    return got == 0 ? done() : failed("%s", error.c_str());
}

// Inserts every user of the CSV into `name` in one transaction (the
// user-file layer's bulk insert), in CSV order, each row checked as it
// comes (again, for a file) and each id by the file's key 0, and ends it:
// all are stored, or (whatever stops the import) none.
Outcome insert_rows(ImportSource& source, const char* csv_name, const char* name) {
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeNormal, outcome);
    if (file == nullptr) return outcome;
    uint16_t length = file->record_length;
    std::vector<uint8_t> record(length);

    CsvReader reader(source.in(), source.copy());
    ImportInput input{csv_name, source.in(), &reader, {}, false};
    Progress progress;
    progress_start(progress, std::string("importing into ") + name, "rows", source.size());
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
            if (got < 0) return BulkSupply::kStop;
            write_user_account(user, record.data(), length);
            next = {record.data(), length};
            ++rows;
            return BulkSupply::kRecord;
        },
        [&](long users) { progress_note(progress, "storing " + std::to_string(users) + " users"); });
    progress_finish(progress);
    close_record_file(file);
    switch (bulk.result) {
    case BulkResult::kStored: return done();
    case BulkResult::kDamaged: return damaged_file(name, bulk.record, "imported");
    case BulkResult::kNotBegun:
        return failed("%s: cannot begin the import: %s", name, status_text(bulk.status).c_str());
    case BulkResult::kNotStored:
        return failed("%s: cannot store the users of %s: %s; nothing was imported", name,
                      csv_name, status_text(bulk.status).c_str());
    case BulkResult::kRefused: {
        // A unique key refuses a record only once every row is given: the
        // row refused is read back then.
        long line = input.row.line;
        CsvRow row; // the texts of `user` when it is read back
        if (bulk.record != static_cast<long>(rows)) {
            if (!user_row_of(reader.copy_failed() ? nullptr : source.again(), bulk.record, row,
                             user)) {
                error = failed("%s: user %ld: cannot add it to %s: %s (%s cannot be read back)",
                               csv_name, bulk.record, name, status_text(bulk.status).c_str(),
                               csv_name)
                            .message;
                break;
            }
            line = row.line;
        }
        const std::string id(user_id_text(user));
        if (bulk.status != kStatusDuplicateKey) {
            error = failed("%s: line %ld: cannot add user_id \"%s\" to %s: %s", csv_name, line,
                           shown_in_message(id).c_str(), name, status_text(bulk.status).c_str())
                        .message;
            break;
        }
        // Rows inserted before this one are in the file: a repeat of one of
        // them is told as such, anything else was there before the import.
        long earlier = earlier_line_of(reader.copy_failed() ? nullptr : source.again(), id, line);
        const std::string shown = shown_in_message(id);
        if (earlier > 0) {
            error = failed("%s: line %ld: user_id \"%s\" repeats line %ld", csv_name, line,
                           shown.c_str(), earlier)
                        .message;
        } else {
            error = failed("%s: line %ld: user_id \"%s\" is already in %s%s", csv_name, line,
                           shown.c_str(), name, earlier < 0 ? " or repeats an earlier line" : "")
                        .message;
        }
        break;
    }
    case BulkResult::kStopped: break;
    }
    return failed("%s\n%s: nothing was imported", error.c_str(), name);
}

} // namespace

// userfile import: a CSV file is read twice, once to check every row and
// once to insert; standard input (or any stream that cannot be read again)
// once, checked as it is inserted. Either way the insert is one transaction:
// the file ends with every user of the CSV added, or exactly as it was.
Outcome command_import(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* csv_name = call.operands[1];
    Outcome outcome = refuse_unfit_inputs(name, csv_name, "a CSV file");
    if (outcome.ending != Ending::kDone) return outcome;
    ImportSource source;
    outcome = source.open(csv_name);
    if (outcome.ending != Ending::kDone) return outcome;
    // A file is checked whole before the user file is written at all.
    if (source.rereadable()) {
        outcome = check_rows(source, csv_name);
        if (outcome.ending == Ending::kDone && source.again() == nullptr) {
            outcome = failed("cannot read %s again: %s", csv_name, std::strerror(errno));
        }
        if (outcome.ending != Ending::kDone) return outcome;
    }
    return insert_rows(source, csv_name, name);
}

Outcome command_export(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* csv_name = call.operands.size() > 1 ? call.operands[1] : nullptr;
    // Nothing is opened before the output is known not to be FILE itself.
    if (csv_name != nullptr && std::strcmp(csv_name, "-") != 0) {
        Outcome refused = refuse_output_on_input(csv_name, name);
        if (refused.ending != Ending::kDone) return refused;
    }
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    CommandOutput output;
    outcome = output.open(csv_name, name);
    if (outcome.ending != Ending::kDone) {
        close_record_file(file);
        return outcome;
    }
    std::FILE* out = output.stream();
    std::fputs(kUserCsvHeader, out);
    std::vector<uint8_t> record(file->record_length);
    std::string line;
    Progress progress;
    progress_start(progress, std::string("exporting ") + name, "rows",
                   static_cast<uint64_t>(record_count()));
    uint64_t rows = 0;
    uint16_t operation = kOpStepFirst;
    while (!output.write_failed() && step_record(record.data(), operation) != 0) {
        operation = kOpStepNext;
        line.clear();
        append_user_row(line, read_user_account(record.data()));
        std::fwrite(line.data(), 1, line.size(), out); // a failure is told by the close
        ++rows;
        if (progress_due(progress, rows)) progress_draw(progress, rows, rows);
    }
    progress_finish(progress);
    close_record_file(file);
    return output.close(true);
}
