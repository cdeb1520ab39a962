// fuzz-libs: save_file
// Fuzz target of the save-file reader: the first byte chooses how the input
// arrives (pieces of 1 byte up to more than the reader's buffer) and the
// largest record allowed; the rest is the save file, served exactly, so the
// reader can only see its bytes. Every record it gives must be the bytes of
// the input that its length announces, the entries must follow one another
// without a gap, a fault must lie inside the input, and the records written
// back must read back the same. Module state: none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "tools/userfile/save_file.h"

namespace fuzz_save_file {
namespace {

constexpr std::size_t kPieces[8] = {1, 2, 3, 7, 64, 339, 4096, 70000}; // bits 0-2
constexpr std::size_t kLimits[4] = {kLargestSavedRecord, 338, 400, 8}; // bits 3-4

void check(bool condition) {
    if (!condition) std::abort();
}

// A source serving `size` bytes of `data` in pieces of at most `piece`.
SaveFileSource exact_source(const uint8_t* data, std::size_t size, std::size_t piece) {
    auto at = std::make_shared<std::size_t>(0);
    return [data, size, piece, at](uint8_t* into, std::size_t room) -> long {
        std::size_t n = size - *at;
        if (n > room) n = room;
        if (n > piece) n = piece;
        if (n > 0) std::memcpy(into, data + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

// The records written back and read again must be the same, with an end mark.
void check_written_back(const std::vector<std::string>& records) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    check(out != nullptr);
    SaveFileWriter writer(out);
    for (const std::string& r : records) check(writer.write(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    check(writer.finish());
    std::fclose(out);
    SaveFileReader again(exact_source(reinterpret_cast<const uint8_t*>(text), size, 4096));
    for (const std::string& r : records) {
        check(again.next() == SaveEntry::kRecord);
        check(again.length() == r.size() && std::memcmp(again.record(), r.data(), r.size()) == 0);
    }
    check(again.next() == SaveEntry::kEnd && !again.ended_without_mark());
    std::free(text);
}

void run(const uint8_t* data, std::size_t size, uint8_t setup) {
    const std::size_t largest = kLimits[(setup >> 3) & 0x03];
    SaveFileReader reader(exact_source(data, size, kPieces[setup & 0x07]), largest);
    std::vector<std::string> records;
    uint64_t expected_offset = 0;
    SaveEntry entry;
    while ((entry = reader.next()) == SaveEntry::kRecord) {
        // The entry begins where the last ended: its digits, a comma, the
        // bytes given, CR LF, all inside the input.
        uint64_t at = reader.offset();
        check(at == expected_offset && reader.length() <= largest);
        std::size_t digits = 0;
        while (at + digits < size && data[at + digits] >= '0' && data[at + digits] <= '9') ++digits;
        std::size_t body = at + digits + 1;
        check(digits > 0 && body + reader.length() + 2 <= size && data[body - 1] == ',');
        check(std::memcmp(reader.record(), data + body, reader.length()) == 0);
        check(data[body + reader.length()] == '\r' && data[body + reader.length() + 1] == '\n');
        expected_offset = body + reader.length() + 2;
        check(reader.number() == static_cast<long>(records.size() + 1));
        records.emplace_back(reinterpret_cast<const char*>(reader.record()), reader.length());
    }
    if (entry == SaveEntry::kFault) {
        check(reader.fault().offset <= size && reader.fault().offset >= expected_offset);
        check(reader.fault().record == static_cast<long>(records.size() + 1));
        check(!reader.fault().reason.empty());
    } else if (reader.ended_without_mark()) {
        check(expected_offset == size);
    } else {
        // The end mark, then nothing but end marks.
        check(expected_offset < size && data[expected_offset] == kSaveEndMark);
        for (std::size_t i = expected_offset; i < size; ++i) check(data[i] == kSaveEndMark);
    }
    check(reader.next() == entry);
    check_written_back(records);
}

} // namespace
} // namespace fuzz_save_file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzz_save_file::run(data + 1, size - 1, data[0]);
    return 0;
}
