// The save-file reader and writer on their own: the exact bytes the writer
// writes, round trips through every buffer split, records holding the format's
// own bytes, and the table of bad files, each refused at its record and byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/userfile/save_file.h"

namespace {

// An entry of the format around `data`.
std::string entry(const std::string& data) {
    return std::to_string(data.size()) + "," + data + "\r\n";
}

// A 338-byte user record: the id, a zero, and the rest as given.
std::string user_record(const std::string& id, char fill = '\0', std::size_t length = 338) {
    std::string record = id;
    record.resize(length, fill);
    if (id.size() < length) record[id.size()] = '\0';
    return record;
}

// A source serving `bytes` in pieces of at most `piece` bytes, failing with
// -1 after `fail_after` bytes when that is not npos.
SaveFileSource string_source(const std::string& bytes, std::size_t piece,
                             std::size_t fail_after = std::string::npos) {
    auto at = std::make_shared<std::size_t>(0);
    return [bytes, piece, fail_after, at](uint8_t* into, std::size_t room) -> long {
        if (*at >= fail_after) return -1;
        std::size_t limit = fail_after < bytes.size() ? fail_after : bytes.size();
        std::size_t n = limit - *at;
        if (n > room) n = room;
        if (n > piece) n = piece;
        std::memcpy(into, bytes.data() + *at, n);
        *at += n;
        return static_cast<long>(n);
    };
}

struct ReadResult {
    std::vector<std::string> records;
    std::vector<uint64_t> offsets;
    SaveEntry last = SaveEntry::kRecord;
    bool without_mark = false;
    SaveFileFault fault;
};

ReadResult read_all(const std::string& bytes, std::size_t piece = 1 << 20,
                    std::size_t fail_after = std::string::npos) {
    SaveFileReader reader(string_source(bytes, piece, fail_after));
    ReadResult result;
    while ((result.last = reader.next()) == SaveEntry::kRecord) {
        result.records.emplace_back(reinterpret_cast<const char*>(reader.record()), reader.length());
        result.offsets.push_back(reader.offset());
        EXPECT_EQ(reader.number(), static_cast<long>(result.records.size()));
    }
    result.without_mark = reader.ended_without_mark();
    result.fault = reader.fault();
    // Once ended or refused, the reader stays so.
    EXPECT_EQ(reader.next(), result.last);
    return result;
}

// What the writer makes of `records`.
std::string written(const std::vector<std::string>& records) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    SaveFileWriter writer(out);
    for (const std::string& r : records) {
        EXPECT_TRUE(writer.write(reinterpret_cast<const uint8_t*>(r.data()), r.size()));
    }
    EXPECT_TRUE(writer.finish());
    std::fclose(out);
    std::string bytes(text, size);
    std::free(text);
    return bytes;
}

TEST(SaveFileWriter, WritesLengthCommaBytesCrLfAndEndsWithCtrlZ) {
    EXPECT_EQ(written({"abc", std::string("\x1A\r\n\0", 4), ""}),
              std::string("3,abc\r\n4,\x1A\r\n\0\r\n0,\r\n\x1A", 20));
    EXPECT_EQ(written({}), "\x1A");
}

TEST(SaveFileWriter, RefusesARecordPastTheLargestAndEveryWriteAfter) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    SaveFileWriter writer(out);
    std::string big(kLargestSavedRecord + 1, 'x');
    EXPECT_FALSE(writer.write(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
    EXPECT_FALSE(writer.write(reinterpret_cast<const uint8_t*>("a"), 1));
    EXPECT_FALSE(writer.finish());
    std::fclose(out);
    EXPECT_EQ(size, 0u);
    std::free(text);
}

// The kinds of record a user file holds, and the format's corners.
std::vector<std::vector<std::string>> round_trip_sets() {
    std::string tricky = user_record("M\x81LLER \xE9T\xE9 \xFF", '\x1A');
    tricky.replace(256, 10, std::string("CL\r\nA\0S\x1A\r\n", 10)); // class with CR, LF, 0, 1Ah
    tricky.replace(276, 4, std::string("\x0D\x0A\x1A\x00", 4));     // days and credits as bytes
    std::string looks_like_entries = user_record(
        "5,abc\r\n\x1A"
        "3,xyz\r\n",
        '\r');
    return {
        {},                                                 // an empty file
        {user_record("SYSOP"), user_record("bob"), tricky}, // 338-byte records
        {user_record("long", '\n', 400), user_record(std::string(255, '\xE4'), '\0', 400)},
        {looks_like_entries, std::string(338, '\x1A'), std::string(338, '\n'), std::string(338, '\0')},
        {"", "x", std::string(kLargestSavedRecord, '\xC3'), "y"}, // the smallest and largest
    };
}

TEST(SaveFileReader, GivesBackEveryRecordByteForByteWhateverTheReadSizes) {
    for (const auto& records : round_trip_sets()) {
        std::string bytes = written(records);
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{339},
                                  std::size_t{4096}, std::size_t{1} << 20}) {
            SCOPED_TRACE("piece " + std::to_string(piece) + ", " + std::to_string(records.size()) +
                         " records");
            ReadResult result = read_all(bytes, piece);
            ASSERT_EQ(result.last, SaveEntry::kEnd) << result.fault.reason;
            EXPECT_FALSE(result.without_mark);
            EXPECT_EQ(result.records, records);
            // Each entry begins where the one before ended.
            uint64_t at = 0;
            for (std::size_t i = 0; i < records.size(); ++i) {
                EXPECT_EQ(result.offsets[i], at);
                at += entry(records[i]).size();
            }
        }
    }
}

TEST(SaveFileReader, TakesLeadingZerosEndMarkPaddingAndAMissingEndMarkAtTheEnd) {
    ReadResult zeros = read_all("0003,abc\r\n\x1A");
    EXPECT_EQ(zeros.last, SaveEntry::kEnd);
    EXPECT_EQ(zeros.records, std::vector<std::string>{"abc"});

    // A copy padded to its block size with end marks.
    ReadResult padded = read_all(entry("abc") + std::string(125, '\x1A'));
    EXPECT_EQ(padded.last, SaveEntry::kEnd);
    EXPECT_EQ(padded.records.size(), 1u);
    EXPECT_FALSE(padded.without_mark);

    // No end mark: the end of the input where a length is due ends the file.
    for (const std::string& bytes : {entry("abc") + entry("de"), std::string()}) {
        ReadResult bare = read_all(bytes, 3);
        EXPECT_EQ(bare.last, SaveEntry::kEnd);
        EXPECT_TRUE(bare.without_mark);
        EXPECT_EQ(bare.records.size(), bytes.empty() ? 0u : 2u);
    }
}

struct BadFile {
    const char* what;
    std::string bytes;
    long record;     // the fault's record number
    uint64_t offset; // and its byte
    const char* says;
};

TEST(SaveFileReader, RefusesEveryBadFileAtItsRecordAndByte) {
    const std::string r = user_record("SYSOP"); // 338 bytes
    const std::string e = entry(r);             // 344 bytes
    // clang-format off
    const BadFile table[] = {
        {"a letter in the length", "3a8," + r + "\r\n\x1A", 1, 1, "in the length of record 1"},
        {"a letter in the second length", e + "33x," + r + "\r\n\x1A", 2, 346, "byte 78h ('x')"},
        {"a blank before the length", " 338," + r + "\r\n\x1A", 1, 0, "should begin"},
        {"a sign before the length", e + "-1,x\r\n\x1A", 2, 344, "should begin"},
        {"no length before the comma", ",abc\r\n\x1A", 1, 0, "should begin"},
        {"no comma after the length", "338;" + r + "\r\n\x1A", 1, 3, "byte 3Bh (';')"},
        {"a length past the largest record", "65536," + std::string(10, 'x'), 1, 0,
         "exceeds the largest record, 65535 bytes"},
        {"a huge length", e + "99999999999999999999999,", 2, 344, "exceeds the largest"},
        {"a length past the end", "338," + std::string(100, 'x'), 1, 4,
         "length says 338 bytes, 100 follow"},
        {"a length past the end of the second", e + "338," + r.substr(0, 337), 2, 348,
         "ends inside record 2"},
        {"the file ends inside a length", e + "33", 2, 346, "inside the length of record 2"},
        {"no CR LF, the end mark instead", "338," + r + "\x1A", 1, 342, "byte 1Ah where the CR LF"},
        {"LF without CR", "338," + r + "\n\x1A", 1, 342, "byte 0Ah where the CR LF"},
        {"CR without LF", "338," + r + "\r338,", 1, 343, "byte 33h ('3') where the CR LF"},
        {"a record one byte longer than its length", "337," + r + "\r\n\x1A", 1, 341,
         "byte 00h where the CR LF after the 337 bytes"},
        {"the file ends before the CR LF", "338," + r, 1, 342, "ends before the CR LF"},
        {"the file ends between CR and LF", "338," + r + "\r", 1, 343, "ends before the CR LF"},
        {"no end mark, cut inside a record", e + "338," + r.substr(0, 10), 2, 348, "10 follow"},
        {"bytes after the end mark", e + "\x1A" + "x", 2, 345,
         "byte 78h ('x') after the end-of-file mark (1Ah) that follows record 1"},
        {"an entry after the end mark", e + "\x1A\x1A" + e, 2, 346, "after the end-of-file mark"},
        {"bytes after the end mark of an empty file", "\x1A\r\n", 1, 1, "follows no record"},
    };
    // clang-format on
    for (const BadFile& bad : table) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
            SCOPED_TRACE(std::string(bad.what) + ", piece " + std::to_string(piece));
            ReadResult result = read_all(bad.bytes, piece);
            ASSERT_EQ(result.last, SaveEntry::kFault);
            EXPECT_EQ(result.fault.record, bad.record);
            EXPECT_EQ(result.fault.offset, bad.offset);
            EXPECT_NE(result.fault.reason.find(bad.says), std::string::npos) << result.fault.reason;
            EXPECT_EQ(result.records.size(), static_cast<std::size_t>(bad.record - 1));
        }
    }
}

TEST(SaveFileReader, ALowerLimitRefusesLongerLengthsUnread) {
    SaveFileReader reader(string_source(entry("abcd") + entry("abcde") + "\x1A", 2), 4);
    EXPECT_EQ(reader.next(), SaveEntry::kRecord);
    EXPECT_EQ(reader.next(), SaveEntry::kFault);
    EXPECT_EQ(reader.fault().record, 2);
    EXPECT_EQ(reader.fault().offset, 8u);
    EXPECT_NE(reader.fault().reason.find("largest record, 4 bytes"), std::string::npos);
}

TEST(SaveFileReader, AReadErrorIsAFaultWhereTheBytesStop) {
    const std::string bytes = entry("abc") + entry("defgh") + "\x1A";
    for (std::size_t stop : {std::size_t{0}, std::size_t{2}, std::size_t{7}, std::size_t{10},
                             std::size_t{17}}) {
        SCOPED_TRACE("error after byte " + std::to_string(stop));
        ReadResult result = read_all(bytes, 4, stop);
        ASSERT_EQ(result.last, SaveEntry::kFault);
        EXPECT_EQ(result.fault.offset, stop);
        EXPECT_NE(result.fault.reason.find("cannot be read"), std::string::npos);
    }
}

TEST(SaveFileReader, ReadsAFileStream) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string bytes = entry(user_record("a")) + entry(user_record("b", '\x1A', 400)) + "\x1A";
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    SaveFileReader reader(save_file_source(file));
    EXPECT_EQ(reader.next(), SaveEntry::kRecord);
    EXPECT_EQ(reader.length(), 338u);
    EXPECT_EQ(reader.next(), SaveEntry::kRecord);
    EXPECT_EQ(reader.length(), 400u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.record()), 1), "b");
    EXPECT_EQ(reader.next(), SaveEntry::kEnd);
    std::fclose(file);
}

} // namespace
