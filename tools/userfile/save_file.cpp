// The save file's reader and writer (see save_file.h for the format).
//
// Module state: none; a reader keeps its buffer and position, a writer its
// stream and whether every write so far succeeded.
#include "tools/userfile/save_file.h"

#include <cstring>
#include <utility>

namespace {

constexpr uint8_t kCarriageReturn = 0x0D;
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kComma = ',';
constexpr int kHexDigits = 16;

// A byte for a message: "2Ch" or "41h ('A')" when it is printable ASCII.
std::string byte_text(int c) {
    const char* digits = "0123456789ABCDEF";
    std::string text{digits[c / kHexDigits], digits[c % kHexDigits], 'h'};
    if (c >= 0x20 && c < 0x7F) text += std::string(" ('") + static_cast<char>(c) + "')";
    return text;
}

std::string record_text(long number) { return "record " + std::to_string(number); }

} // namespace

SaveFileSource save_file_source(std::FILE* in) {
    return [in](uint8_t* into, std::size_t room) -> long {
        std::size_t got = std::fread(into, 1, room, in);
        if (got > 0) return static_cast<long>(got);
        return std::ferror(in) ? -1 : 0;
    };
}

// ------------------------------------------------------------------ reader

SaveFileReader::SaveFileReader(SaveFileSource source, std::size_t largest)
    : source_(std::move(source)),
      largest_(largest < kLargestSavedRecord ? largest : kLargestSavedRecord),
      buffer_(largest_ + kSaveReadSlack) {}

bool SaveFileReader::fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (pos_ + need > buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        base_ += pos_;
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ - pos_ < need && !input_done_) {
        long got = source_(buffer_.data() + end_, buffer_.size() - end_);
        if (got <= 0 || static_cast<std::size_t>(got) > buffer_.size() - end_) {
            input_done_ = true;
            read_error_ = got != 0;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return end_ - pos_ >= need;
}

int SaveFileReader::peek() { return fill(1) ? buffer_[pos_] : -1; }

SaveEntry SaveFileReader::fail(uint64_t at, std::string reason, long record) {
    faulted_ = true;
    if (read_error_) {
        at = base_ + end_;
        reason = "the save file cannot be read past this byte";
    }
    fault_ = {record, at, std::move(reason)};
    return SaveEntry::kFault;
}

// After the end mark only more end marks may follow (a copy padded to its
// block size); any other byte is refused.
SaveEntry SaveFileReader::finish_after_mark() {
    for (int c = peek(); c >= 0; c = peek()) {
        if (c != kSaveEndMark) {
            return fail(here(),
                        "byte " + byte_text(c) + " after the end-of-file mark (1Ah) that follows " +
                            (records_ == 0 ? std::string("no record") : record_text(records_)),
                        records_ + 1);
        }
        ++pos_;
    }
    if (read_error_) return fail(here(), "", records_ + 1);
    ended_ = true;
    return SaveEntry::kEnd;
}

SaveEntry SaveFileReader::next() {
    if (faulted_) return SaveEntry::kFault;
    if (ended_) return SaveEntry::kEnd;
    const long number = records_ + 1;
    entry_offset_ = here();
    int c = peek();
    if (c < 0) {
        if (read_error_) return fail(here(), "", number);
        ended_ = true;
        ended_without_mark_ = true;
        return SaveEntry::kEnd;
    }
    if (c == kSaveEndMark) {
        ++pos_;
        return finish_after_mark();
    }

    // The length: digits only, never more than the largest record.
    std::size_t length = 0;
    int digits = 0;
    for (c = peek(); c >= '0' && c <= '9'; c = peek()) {
        length = length * 10 + static_cast<std::size_t>(c - '0');
        ++digits;
        ++pos_;
        if (length > largest_) {
            return fail(entry_offset_,
                        "the length of " + record_text(number) + " exceeds the largest record, " +
                            std::to_string(largest_) + " bytes",
                        number);
        }
    }
    if (c < 0) {
        return fail(here(), "the file ends inside the length of " + record_text(number), number);
    }
    if (digits == 0) {
        return fail(here(),
                    "byte " + byte_text(c) + " where the length of " + record_text(number) +
                        " should begin (digits, then a comma)",
                    number);
    }
    if (c != kComma) {
        return fail(here(),
                    "byte " + byte_text(c) + " in the length of " + record_text(number) +
                        " (digits only, then a comma)",
                    number);
    }
    ++pos_;

    // Exactly `length` bytes, then CR LF.
    const uint64_t data_at = here();
    if (!fill(length + 2)) {
        std::size_t present = end_ - pos_;
        if (present < length) {
            return fail(data_at,
                        "the file ends inside " + record_text(number) + ": its length says " +
                            std::to_string(length) + " bytes, " + std::to_string(present) +
                            " follow",
                        number);
        }
        if (present == length || buffer_[pos_ + length] == kCarriageReturn) {
            return fail(data_at + present,
                        "the file ends before the CR LF after " + record_text(number), number);
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        uint8_t expected = i == 0 ? kCarriageReturn : kLineFeed;
        uint8_t found = buffer_[pos_ + length + i];
        if (found != expected) {
            return fail(data_at + length + i,
                        "byte " + byte_text(found) + " where the CR LF after the " +
                            std::to_string(length) + " bytes of " + record_text(number) +
                            " is due",
                        number);
        }
    }
    record_at_ = pos_;
    record_length_ = length;
    pos_ += length + 2;
    records_ = number;
    return SaveEntry::kRecord;
}

// ------------------------------------------------------------------ writer

bool SaveFileWriter::write(const uint8_t* record, std::size_t length) {
    if (!ok_ || length > kLargestSavedRecord) return ok_ = false;
    char prefix[24];
    int n = std::snprintf(prefix, sizeof prefix, "%zu,", length);
    ok_ = std::fwrite(prefix, 1, static_cast<std::size_t>(n), out_) == static_cast<std::size_t>(n) &&
          (length == 0 || std::fwrite(record, 1, length, out_) == length) &&
          std::fwrite("\r\n", 1, 2, out_) == 2;
    return ok_;
}

bool SaveFileWriter::finish() {
    if (!ok_) return false;
    ok_ = std::fputc(kSaveEndMark, out_) != EOF && std::fflush(out_) == 0 && !std::ferror(out_);
    return ok_;
}
