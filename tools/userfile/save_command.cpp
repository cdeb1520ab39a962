// userfile load and save: a user file's records in and out as the record
// manager's save files (save_file.h), byte for byte and in physical order.
// A load reads its save file
// twice: the first pass checks every entry, every record's length and every
// user id (against the file and against each other) and writes nothing; the
// second inserts the records in one transaction, so that whatever stops it
// (a record the unique key refuses, a full disk, a lock, the process killed)
// the file keeps every record of the save file or none. A save file that
// cannot be read twice (a pipe) is copied aside during the first pass. The
// second pass must read the bytes the first one checked: a digest of each
// pass's bytes tells a save file another program changed in between.
// No module state.
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_order.h"
#include "tools/userfile/command_table.h"
#include "tools/userfile/command_files.h"
#include "tools/userfile/progress.h"
#include "tools/userfile/save_file.h"
#include "tools/userfile/terminal_text.h"
#include "tools/userfile/user_csv.h"
#include "tools/userfile/userfile_common.h"
#include "userfile/bulk_insert.h"
#include "userfile/user_account.h"
#include "userfile/user_file.h"
#include "userfile/maintenance.h"

const char* const kLoadHelp =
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
    "Writes every record of FILE, byte for byte and in the file's physical order,\n"
    "to SAVEFILE (- for standard output) in the format the record manager's\n"
    "maintenance utility loads: length, comma, bytes, CR LF; Ctrl-Z at the end.\n";

namespace {

// The refusal of the save file's entry `record` at byte `offset`.
Outcome refuse_entry(const char* save_name, long record, uint64_t offset, const std::string& reason) {
    return failed("%s: record %ld at byte %llu: %s", save_name, record,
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

// A running digest of the bytes a pass reads, eight at a time: two passes
// over the same bytes end with the same digest, whatever pieces they read
// (a piece's last bytes wait for the next piece to make a word).
struct PassDigest {
    uint64_t value = 0x6A09E667F3BCC908ULL; // not 0, which words of zeros keep
    uint64_t word = 0;                        // bytes not yet mixed in, the first lowest
    unsigned waiting = 0;                     // how many

    void add(const uint8_t* bytes, long count) {
        long i = 0;
        for (; i < count && waiting != 0; ++i) take(bytes[i]);
        for (; i + 8 <= count; i += 8) {
            uint64_t next;
            std::memcpy(&next, bytes + i, sizeof next);
            mix(next);
        }
        for (; i < count; ++i) take(bytes[i]);
    }
    bool operator==(const PassDigest&) const = default;

private:
    void take(uint8_t byte) {
        word |= static_cast<uint64_t>(byte) << (8 * waiting);
        if (++waiting == 8) {
            mix(word);
            word = 0;
            waiting = 0;
        }
    }
    void mix(uint64_t next) {
        value = (value ^ next) * 0x9E3779B97F4A7C15ULL;
        value ^= value >> 29;
    }
};

// A source that reads through `read` and adds what it reads to `digest`.
SaveFileSource digested(SaveFileSource read, PassDigest& digest) {
    return [read = std::move(read), &digest](uint8_t* into, std::size_t room) -> long {
        long got = read(into, room);
        if (got > 0) digest.add(into, got);
        return got;
    };
}

// Where a load reads its save file: the file itself, read twice from where it
// stood, or for a stream that cannot go back (a pipe) a private copy made
// during the first pass.
class LoadInput {
public:
    // Done, or failed saying why when `save_name` cannot be opened.
    Outcome open(const char* save_name) {
        in_ = std::strcmp(save_name, "-") == 0 ? stdin : std::fopen(save_name, "rb");
        if (in_ == nullptr) return failed("cannot read %s: %s", save_name, std::strerror(errno));
        owned_ = in_ != stdin;
        start_ = ftello(in_);
        if (start_ < 0 || fseeko(in_, start_, SEEK_SET) != 0) {
            copy_ = std::tmpfile();
            if (copy_ == nullptr) {
                return failed("cannot keep a copy of %s: %s", save_name, std::strerror(errno));
            }
        }
        return done();
    }
    ~LoadInput() {
        if (owned_) std::fclose(in_);
        if (copy_ != nullptr) std::fclose(copy_);
    }

    // The first pass: the stream, copied as it goes when there is a copy.
    SaveFileSource first_pass() {
        SaveFileSource read = save_file_source(in_);
        if (copy_ == nullptr) return digested(read, first_);
        return digested(
            [this, read](uint8_t* into, std::size_t room) -> long {
                long got = read(into, room);
                if (got > 0 && std::fwrite(into, 1, static_cast<std::size_t>(got), copy_) !=
                                   static_cast<std::size_t>(got)) {
                    return -1;
                }
                return got;
            },
            first_);
    }
    // The second pass: the same bytes again; false when they cannot be had.
    bool second_pass(SaveFileSource& source) {
        std::FILE* again = copy_ != nullptr ? copy_ : in_;
        off_t at = copy_ != nullptr ? 0 : start_;
        if (std::fflush(again) != 0 || fseeko(again, at, SEEK_SET) != 0) return false;
        source = digested(save_file_source(again), second_);
        return true;
    }
    // True once the second pass has read the bytes the first one read.
    bool second_pass_read_the_same() const { return first_ == second_; }

private:
    std::FILE* in_ = nullptr;
    bool owned_ = false;
    off_t start_ = 0;
    std::FILE* copy_ = nullptr;
    PassDigest first_;
    PassDigest second_;
};

// The first pass of a load: checks every entry of the save file and every
// record's length against `target`. The number of records in `records`;
// failed at the first refusal. User ids are left to the file's unique key,
// as the records are inserted (refused_record tells a refusal): the load
// holds no set of them, and its memory stays the same for any number.
Outcome check_save_file(SaveFileSource source, const char* save_name, const LoadTarget& target,
                        long& records) {
    Progress progress;
    progress_start(progress, std::string("checking ") + save_name, "records", 0);
    SaveFileReader reader(std::move(source));
    SaveEntry entry;
    while ((entry = reader.next()) == SaveEntry::kRecord) {
        std::string refusal = length_refusal(target, reader.length());
        if (!refusal.empty()) {
            progress_finish(progress);
            return refuse_entry(save_name, reader.number(), reader.offset(), refusal);
        }
        uint64_t done = static_cast<uint64_t>(reader.number());
        if (progress_due(progress, done)) progress_draw(progress, done, done);
    }
    progress_finish(progress);
    if (entry == SaveEntry::kFault) {
        return refuse_entry(save_name, reader.fault().record, reader.fault().offset,
                            reader.fault().reason);
    }
    records = reader.number();
    if (reader.ended_without_mark()) {
        warn(
            "%s: warning: no end-of-file mark (1Ah) after record %ld; the end of the file is "
            "taken as the end of the records",
            save_name, records);
    }
    return done();
}

// The refusal of record `record` of the checked save file for a value its
// unique key 0 (the user id) holds, read back from the save file's start:
// the earlier record holding it, or the file. Null when the save file
// cannot be read back.
std::optional<Outcome> refused_record(LoadInput& input, const char* save_name,
                                      const LoadTarget& target, long record) {
    SaveFileSource again;
    if (!input.second_pass(again)) return std::nullopt;
    SaveFileReader reader(std::move(again));
    while (reader.next() == SaveEntry::kRecord && reader.number() < record) {
    }
    if (reader.number() != record) return std::nullopt;
    const std::string id(keyed_user_id(reader.record()));
    const uint64_t offset = reader.offset();
    if (!input.second_pass(again)) return std::nullopt;
    SaveFileReader earlier(std::move(again));
    const std::string wanted = folded(id);
    long holder = 0;
    while (holder == 0 && earlier.next() == SaveEntry::kRecord && earlier.number() < record) {
        if (folded(std::string(keyed_user_id(earlier.record()))) == wanted) holder = earlier.number();
    }
    const std::string shown = shown_in_message(id);
    return refuse_entry(save_name, record, offset,
                        holder == 0 ? "user id \"" + shown + "\" is already in " + target.name
                                    : "user id \"" + shown + "\" repeats record " +
                                          std::to_string(holder));
}

// The second pass of a load: inserts the `records` records of the checked
// save file in its order, in one transaction (the user-file layer's bulk
// insert), and ends it. Should the save file no longer be what the first pass
// read (`input` tells at its end), or the record manager refuse a record
// (another unique key, another program's insert since, a full disk, a lock),
// the transaction is aborted and it says why.
Outcome insert_saved_records(SaveFileSource source, LoadInput& input, const char* save_name,
                             const LoadTarget& target, long records) {
    Progress progress;
    progress_start(progress, std::string("loading ") + save_name + " into " + target.name,
                   "records", static_cast<uint64_t>(records));
    SaveFileReader reader(std::move(source));
    std::vector<uint8_t> record(target.variable ? kLargestSavedRecord : target.record_length);
    SaveEntry entry = SaveEntry::kRecord;
    BulkInsertOutcome bulk = insert_in_one_transaction(
        [&](BulkRecord& next) {
            if (reader.number() > 0) {
                uint64_t done_records = static_cast<uint64_t>(reader.number());
                if (progress_due(progress, done_records)) {
                    progress_draw(progress, done_records, done_records);
                }
            }
            entry = reader.next();
            if (entry == SaveEntry::kRecord &&
                (reader.number() > records || !length_refusal(target, reader.length()).empty())) {
                return BulkSupply::kStop;
            }
            if (entry != SaveEntry::kRecord) {
                bool whole = entry == SaveEntry::kEnd && reader.number() == records &&
                             input.second_pass_read_the_same();
                return whole ? BulkSupply::kEnd : BulkSupply::kStop;
            }
            std::memcpy(record.data(), reader.record(), reader.length());
            next = {record.data(), static_cast<uint16_t>(reader.length())};
            return BulkSupply::kRecord;
        },
        [&](long) { progress_note(progress, "storing " + std::to_string(records) + " records"); });
    progress_finish(progress);
    switch (bulk.result) {
    case BulkResult::kStored: return done();
    case BulkResult::kDamaged: return damaged_file(target.name, bulk.record, "loaded");
    case BulkResult::kNotBegun:
        return failed("%s: cannot begin the load: %s", target.name, status_text(bulk.status).c_str());
    case BulkResult::kNotStored:
        return failed("%s: cannot store the records of %s: %s; nothing was added", target.name,
                      save_name, status_text(bulk.status).c_str());
    case BulkResult::kStopped: break;
    case BulkResult::kRefused: {
        if (bulk.status == kStatusDuplicateKey) {
            std::optional<Outcome> refusal = refused_record(input, save_name, target, bulk.record);
            if (refusal) return *refusal;
        }
        // The message is made only for the record refused: the one read
        // last, unless a unique key refused an earlier one that could not be
        // read back.
        if (bulk.record != reader.number()) {
            return failed("%s: record %ld: a unique key of %s already holds its value; nothing "
                          "was added",
                          save_name, bulk.record, target.name);
        }
        std::string where = "record " + std::to_string(reader.number()) + " at byte " +
                            std::to_string(reader.offset());
        std::string id = shown_in_message(keyed_user_id(record.data()));
        std::string failure =
            bulk.status == kStatusDuplicateKey
                ? where + ": a unique key of " + target.name +
                      " already holds its value (user id \"" + id + "\")"
                : where + ": cannot add user id \"" + id + "\" to " + target.name + ": " +
                      status_text(bulk.status);
        return failed("%s: %s; nothing was added", save_name, failure.c_str());
    }
    }
    return failed("%s: the file changed while it was loaded; nothing was added", save_name);
}

} // namespace

Outcome command_load(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* save_name = call.operands[1];
    Outcome refused = refuse_unfit_inputs(name, save_name, "a save file");
    if (refused.ending != Ending::kDone) return refused;
    LoadInput input;
    Outcome outcome = input.open(save_name);
    if (outcome.ending != Ending::kDone) return outcome;
    RecordFile* file = open_user_file_or_fail(name, kOpenModeNormal, outcome);
    if (file == nullptr) return outcome;
    LoadTarget target{name, file->record_length, has_variable_length_records(file)};

    // Everything is checked before anything is written.
    long records = 0;
    outcome = check_save_file(input.first_pass(), save_name, target, records);
    SaveFileSource again;
    if (outcome.ending == Ending::kDone && records > 0 && !input.second_pass(again)) {
        outcome = failed("cannot read %s a second time: %s", save_name, std::strerror(errno));
    }
    if (outcome.ending == Ending::kDone && records > 0) {
        outcome = insert_saved_records(std::move(again), input, save_name, target, records);
    }
    close_record_file(file);
    return outcome;
}

Outcome command_save(const CommandCall& call) {
    const char* name = call.operands[0];
    const char* save_name = call.operands[1];
    // Nothing is opened before the output is known not to be FILE itself.
    if (std::strcmp(save_name, "-") != 0) {
        Outcome refused = refuse_output_on_input(save_name, name);
        if (refused.ending != Ending::kDone) return refused;
    }
    Outcome outcome = done();
    RecordFile* file = open_user_file_or_fail(name, kOpenModeReadOnly, outcome);
    if (file == nullptr) return outcome;
    CommandOutput output;
    outcome = output.open(save_name, name);
    if (outcome.ending != Ending::kDone) {
        close_record_file(file);
        return outcome;
    }
    // Room for the longest record the file may hold.
    std::vector<uint8_t> record(has_variable_length_records(file) ? kLargestSavedRecord
                                                                  : file->record_length);
    uint16_t size = static_cast<uint16_t>(record.size());
    Progress progress;
    progress_start(progress, std::string("saving ") + name, "records",
                   static_cast<uint64_t>(record_count()));
    SaveFileWriter writer(output.stream());
    bool ok = true;
    uint64_t records = 0;
    uint16_t operation = kOpStepFirst;
    while (!output.write_failed() && step_whole_record(record.data(), size, operation) != 0) {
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
    // A write that failed is told by the close, with its reason.
    if (ok) ok = writer.finish();
    if (!ok && !output.write_failed()) {
        output.close(false);
        return failed("cannot write %s: a record is too long for a save file", save_name);
    }
    return output.close(true);
}
