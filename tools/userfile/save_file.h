// The record manager's save file: the plain sequential file its maintenance
// utility writes with its save command and reads back with its load command.
// Each record is its length in ASCII decimal digits, a comma, exactly that
// many record bytes (any bytes, 1Ah, CR and LF included), then CR LF; after
// the last record comes Ctrl-Z (1Ah). Records move byte for byte.
//
// The reader streams: it pulls the file through one buffer of the largest
// record plus a little, checks every entry before it trusts its length, and
// reports each record, the end, or the first fault with the record number and
// the byte offset where it lies. The writer writes the same format.
//
// Module state: none; each reader and writer keeps its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The largest record the record manager takes in one Insert: its data length
// is a 16-bit word. A longer length in a save file is refused unread.
inline constexpr std::size_t kLargestSavedRecord = 65535;

// Bytes the reader's buffer holds beyond the largest record: the CR LF after
// it and room for the next entry's length.
inline constexpr std::size_t kSaveReadSlack = 64;

inline constexpr uint8_t kSaveEndMark = 0x1A; // Ctrl-Z after the last record

// Where the bytes come from: fills `into` with at most `room` bytes and
// returns how many (0 at the end of the input, -1 on a read error).
using SaveFileSource = std::function<long(uint8_t* into, std::size_t room)>;

// A source reading `in` from where it stands (not closed by the reader).
SaveFileSource save_file_source(std::FILE* in);

// The first fault of a save file.
struct SaveFileFault {
    long record = 0;     // the entry it lies in, counted from 1
    uint64_t offset = 0; // the byte where it lies, counted from 0
    std::string reason;  // what is wrong, for a message
};

enum class SaveEntry { kRecord,
                       kEnd,
                       kFault };

class SaveFileReader {
public:
    // Reads from `source`; refuses records longer than `largest` (at most
    // kLargestSavedRecord).
    explicit SaveFileReader(SaveFileSource source, std::size_t largest = kLargestSavedRecord);

    // The next entry. kRecord: record(), length(), number() and offset()
    // describe it until the next call. kEnd: the file ended where a length
    // was due, at the end mark (then only more 1Ah bytes may follow it) or,
    // with ended_without_mark(), at the end of the input. kFault: fault()
    // says what and where; every later call answers kFault again.
    SaveEntry next();

    const uint8_t* record() const { return buffer_.data() + record_at_; }
    std::size_t length() const { return record_length_; }
    long number() const { return records_; }
    uint64_t offset() const { return entry_offset_; } // where its length begins

    bool ended_without_mark() const { return ended_without_mark_; }
    const SaveFileFault& fault() const { return fault_; }

private:
    bool fill(std::size_t need); // at least `need` bytes at pos_, false when short
    int peek();                  // the byte at pos_, -1 at the end (or a read error)
    SaveEntry fail(uint64_t at, std::string reason, long record);
    SaveEntry finish_after_mark();
    uint64_t here() const { return base_ + pos_; }

    SaveFileSource source_;
    std::size_t largest_;
    std::vector<uint8_t> buffer_; // largest + kSaveReadSlack bytes
    std::size_t pos_ = 0;         // first byte not yet taken
    std::size_t end_ = 0;         // end of the bytes read
    uint64_t base_ = 0;           // file offset of buffer_[0]
    bool input_done_ = false;     // the source answered 0 (or -1)
    bool read_error_ = false;
    long records_ = 0;
    std::size_t record_at_ = 0;
    std::size_t record_length_ = 0;
    uint64_t entry_offset_ = 0;
    bool ended_without_mark_ = false;
    bool faulted_ = false;
    bool ended_ = false;
    SaveFileFault fault_;
};

// Writes records in the save format to `out`; finish() writes the end mark.
// Every call returns false once a write has failed.
class SaveFileWriter {
public:
    explicit SaveFileWriter(std::FILE* out) : out_(out) {}

    // One record of `length` bytes (at most kLargestSavedRecord).
    bool write(const uint8_t* record, std::size_t length);
    // The end mark, then a flush.
    bool finish();

private:
    std::FILE* out_;
    bool ok_ = true;
};
