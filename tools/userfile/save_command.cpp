// userfile load and save (see save_command.h). A load reads its save file
// twice: the first pass checks every entry, every record's length and every
// user id (against the file and against each other) and writes nothing; the
// second inserts the records in one transaction, so that whatever stops it
// (a record the unique key refuses, a full disk, a lock, the process killed)
// the file keeps every record of the save file or none. A save file that
// cannot be read twice (a pipe) is copied aside during the first pass.
// No module state.
#include "tools/userfile/save_command.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "platform/record_manager_interface.h"
#include "record/record.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/save_file.h"
#include "tools/userfile/terminal_text.h"
#include "userfile/user_id_set.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/user_account.h"

const char* const kLoadHelp =
    "usage: userfile load FILE SAVEFILE\n"
    "Adds the records of SAVEFILE (- for standard input) to FILE, byte for byte and\n"
    "in the save file's order. A save file is what the record manager's maintenance\n"
    "utility writes with its save command: for each record its length in decimal\n"
    "digits, a comma, the record's bytes, CR LF; Ctrl-Z (1Ah) after the last one.\n"
    "The whole file is checked first: a malformed entry, a record shorter than\n"
    "FILE's records (or longer, unless FILE has variable-length records), or a user\n"
    "id repeated or already in FILE is reported as 'record N at byte B: ...' (bytes\n"
    "counted from 0) and nothing is added. All records are added in one transaction\n"
    "or none, also when the load is killed. A file that ends after a whole record\n"
    "without Ctrl-Z is loaded, with a warning.\n";

const char* const kSaveHelp =
    "usage: userfile save FILE SAVEFILE\n"
    "Writes every record of FILE, byte for byte and in the file's physical order,\n"
    "to SAVEFILE (- for standard output) in the format the record manager's\n"
    "maintenance utility loads: length, comma, bytes, CR LF; Ctrl-Z at the end.\n";

namespace {

// Whether the current file's records may be longer than its record length.
bool has_variable_records(RecordFile* file) {
    stat_record_file(file->record_length);
    return (get_u16(file->record_buffer + kFileSpecFlagsOffset) & kFileFlagVariableLength) != 0;
}

void refuse_entry(const char* save_name, long record, uint64_t offset, const std::string& reason) {
    std::fprintf(stderr, "userfile: %s: record %ld at byte %llu: %s\n", save_name, record,
                 static_cast<unsigned long long>(offset), reason.c_str());
}

// What a load may add to the file open as the current record file.
struct LoadTarget {
    const char* name;
    uint16_t record_length; // every record at least this long
    bool variable;          // and longer ones taken
};

// Why a record of `length` bytes cannot go into `target`; empty when it can.
std::string length_refusal(const LoadTarget& target, std::size_t length) {
    if (length < target.record_length) {
        return std::to_string(length) + " bytes, shorter than the " +
               std::to_string(target.record_length) + "-byte records of " + target.name;
    }
    if (length > target.record_length && !target.variable) {
        return std::to_string(length) + " bytes, longer than the " +
               std::to_string(target.record_length) + "-byte records of " + target.name;
    }
    return "";
}

// Where a load reads its save file: the file itself, read twice from where it
// stood, or for a stream that cannot go back (a pipe) a private copy made
// during the first pass.
class LoadInput {
public:
    // False after saying why when `save_name` cannot be opened.
    bool open(const char* save_name) {
        in_ = std::strcmp(save_name, "-") == 0 ? stdin : std::fopen(save_name, "rb");
        if (in_ == nullptr) {
            std::fprintf(stderr, "userfile: cannot read %s: %s\n", save_name, std::strerror(errno));
            return false;
        }
        owned_ = in_ != stdin;
        start_ = ftello(in_);
        if (start_ < 0 || fseeko(in_, start_, SEEK_SET) != 0) {
            copy_ = std::tmpfile();
            if (copy_ == nullptr) {
                std::fprintf(stderr, "userfile: cannot keep a copy of %s: %s\n", save_name,
                             std::strerror(errno));
                return false;
            }
        }
        return true;
    }
    ~LoadInput() {
        if (owned_) std::fclose(in_);
        if (copy_ != nullptr) std::fclose(copy_);
    }

    // The first pass: the stream, copied as it goes when there is a copy.
    SaveFileSource first_pass() {
        SaveFileSource read = save_file_source(in_);
        if (copy_ == nullptr) return read;
        return [this, read](uint8_t* into, std::size_t room) -> long {
            long got = read(into, room);
            if (got > 0 && std::fwrite(into, 1, static_cast<std::size_t>(got), copy_) !=
                               static_cast<std::size_t>(got)) {
                return -1;
            }
            return got;
        };
    }
    // The second pass: the same bytes again; false when they cannot be had.
    bool second_pass(SaveFileSource& source) {
        std::FILE* again = copy_ != nullptr ? copy_ : in_;
        off_t at = copy_ != nullptr ? 0 : start_;
        if (std::fflush(again) != 0 || fseeko(again, at, SEEK_SET) != 0) return false;
        source = save_file_source(again);
        return true;
    }

private:
    std::FILE* in_ = nullptr;
    bool owned_ = false;
    off_t start_ = 0;
    std::FILE* copy_ = nullptr;
};

// The first pass of a load: checks every entry of the save file and every
// record against `target` and against the user ids already in it (and each
// other). The number of records in `records`; false after the first refusal.
bool check_save_file(SaveFileSource source, const char* save_name, const LoadTarget& target,
                     long& records) {
    // Every user id seen, with the record that holds it (0: the file).
    UserIdSet ids;
    long earlier = 0;
    if (record_count() > 0) {
        std::vector<uint8_t> record(target.variable ? kLargestSavedRecord : target.record_length);
        uint16_t size = static_cast<uint16_t>(record.size());
        uint16_t operation = kOpStepFirst;
        for (;;) {
            int16_t status = record_manager_call(operation, record.data(), nullptr, 0, size);
            if (status == kStatusEndOfFile) break;
            if (status != kStatusOk) report_record_error("STEP");
            ids.insert(keyed_user_id(record.data()), 0, &earlier);
            operation = kOpStepNext;
        }
    }

    Progress progress;
    progress_start(progress, std::string("checking ") + save_name, "records", 0);
    SaveFileReader reader(std::move(source));
    SaveEntry entry;
    while ((entry = reader.next()) == SaveEntry::kRecord) {
        std::string refusal = length_refusal(target, reader.length());
        if (!refusal.empty()) {
            progress_finish(progress);
            refuse_entry(save_name, reader.number(), reader.offset(), refusal);
            return false;
        }
        if (!ids.insert(keyed_user_id(reader.record()), reader.number(), &earlier)) {
            progress_finish(progress);
            std::string id = shown_in_message(keyed_user_id(reader.record()));
            refuse_entry(save_name, reader.number(), reader.offset(),
                         earlier == 0 ? "user id \"" + id + "\" is already in " + target.name
                                      : "user id \"" + id + "\" repeats record " +
                                            std::to_string(earlier));
            return false;
        }
        uint64_t done = static_cast<uint64_t>(reader.number());
        if (progress_due(progress, done)) progress_draw(progress, done, done);
    }
    progress_finish(progress);
    if (entry == SaveEntry::kFault) {
        refuse_entry(save_name, reader.fault().record, reader.fault().offset, reader.fault().reason);
        return false;
    }
    records = reader.number();
    if (reader.ended_without_mark()) {
        std::fprintf(stderr,
                     "userfile: %s: warning: no end-of-file mark (1Ah) after record %ld; the end "
                     "of the file is taken as the end of the records\n",
                     save_name, records);
    }
    return true;
}

// The second pass of a load: inserts the `records` records of the checked
// save file in its order, in one transaction, and ends it. Should the save
// file no longer be what the first pass read, or the record manager refuse a
// record (another unique key, another program's insert since, a full disk, a
// lock), the transaction is aborted and it says why; false then.
bool insert_saved_records(SaveFileSource source, const char* save_name, const LoadTarget& target,
                          long records) {
    int16_t status = record_manager_call(kOpBeginTransaction, nullptr, nullptr, 0, 0);
    if (status != kStatusOk) {
        std::fprintf(stderr, "userfile: %s: cannot begin the load: %s\n", target.name,
                     status_text(status).c_str());
        return false;
    }
    Progress progress;
    progress_start(progress, std::string("loading ") + save_name + " into " + target.name,
                   "records", static_cast<uint64_t>(records));
    SaveFileReader reader(std::move(source));
    std::vector<uint8_t> record(target.variable ? kLargestSavedRecord : target.record_length);
    std::string failure;
    SaveEntry entry = SaveEntry::kRecord;
    while (failure.empty() && (entry = reader.next()) == SaveEntry::kRecord) {
        if (reader.number() > records || !length_refusal(target, reader.length()).empty()) break;
        std::memcpy(record.data(), reader.record(), reader.length());
        status = record_manager_call(kOpInsert, record.data(), current_record_file()->key_buffer,
                                     0, static_cast<uint16_t>(reader.length()));
        if (status == kStatusOk) {
            uint64_t done = static_cast<uint64_t>(reader.number());
            if (progress_due(progress, done)) progress_draw(progress, done, done);
            continue;
        }
        // The message is made only for the record refused.
        std::string where = "record " + std::to_string(reader.number()) + " at byte " +
                            std::to_string(reader.offset());
        std::string id = shown_in_message(keyed_user_id(record.data()));
        failure = status == kStatusDuplicateKey
                      ? where + ": a unique key of " + target.name +
                            " already holds its value (user id \"" + id + "\")"
                      : where + ": cannot add user id \"" + id + "\": " + status_text(status);
    }
    if (failure.empty() && (entry != SaveEntry::kEnd || reader.number() != records)) {
        failure = "the file changed while it was loaded";
    }
    if (failure.empty()) {
        progress_note(progress, "storing " + std::to_string(records) + " records");
        status = record_manager_call(kOpEndTransaction, nullptr, nullptr, 0, 0);
        progress_finish(progress);
        if (status == kStatusOk) return true;
        std::fprintf(stderr, "userfile: %s: cannot store the records of %s: %s; nothing was added\n",
                     target.name, save_name, status_text(status).c_str());
        return false;
    }
    progress_finish(progress);
    record_manager_call(kOpAbortTransaction, nullptr, nullptr, 0, 0);
    std::fprintf(stderr, "userfile: %s: %s; nothing was added\n", save_name, failure.c_str());
    return false;
}

} // namespace

int command_load(const char* name, const char* save_name) {
    if (!file_exists(name)) {
        fail("%s: no such file", name);
        return kExitFailure;
    }
    LoadInput input;
    if (!input.open(save_name)) return kExitFailure;
    RecordFile* file = open_user_file(name, kOpenModeNormal);
    if (file == nullptr) return kExitFailure;
    LoadTarget target{name, file->record_length, has_variable_records(file)};

    // Everything is checked before anything is written.
    long records = 0;
    bool ok = check_save_file(input.first_pass(), save_name, target, records);
    SaveFileSource again;
    if (ok && records > 0 && !input.second_pass(again)) {
        std::fprintf(stderr, "userfile: cannot read %s a second time: %s\n", save_name,
                     std::strerror(errno));
        ok = false;
    }
    if (ok && records > 0) ok = insert_saved_records(std::move(again), save_name, target, records);
    close_record_file(file);
    return ok ? kExitOk : kExitFailure;
}

int command_save(const char* name, const char* save_name) {
    bool to_stdout = std::strcmp(save_name, "-") == 0;
    RecordFile* file = open_user_file(name, kOpenModeReadOnly);
    if (file == nullptr) return kExitFailure;
    std::FILE* out = to_stdout ? stdout : std::fopen(save_name, "wb");
    if (out == nullptr) {
        close_record_file(file);
        std::fprintf(stderr, "userfile: cannot write %s: %s\n", save_name, std::strerror(errno));
        return kExitFailure;
    }
    // Room for the longest record the file may hold.
    std::vector<uint8_t> record(has_variable_records(file) ? kLargestSavedRecord
                                                           : file->record_length);
    uint16_t size = static_cast<uint16_t>(record.size());
    Progress progress;
    progress_start(progress, std::string("saving ") + name, "records",
                   static_cast<uint64_t>(record_count()));
    SaveFileWriter writer(out);
    bool ok = true;
    uint64_t records = 0;
    uint16_t operation = kOpStepFirst;
    for (;;) {
        int16_t status = record_manager_call(operation, record.data(), nullptr, 0, size);
        if (status == kStatusEndOfFile) break;
        if (status != kStatusOk) report_record_error("STEP");
        operation = kOpStepNext;
        if (!writer.write(record.data(), last_data_length())) {
            ok = false;
            break;
        }
        ++records;
        if (progress_due(progress, records)) progress_draw(progress, records, records);
    }
    progress_finish(progress);
    close_record_file(file);
    if (ok) ok = writer.finish();
    if (!to_stdout && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "userfile: cannot write %s\n", to_stdout ? "standard output" : save_name);
        return kExitFailure;
    }
    return kExitOk;
}
