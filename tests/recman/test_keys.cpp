// The record manager's keys: the order every key type, width and flag gives
// a key path (integers, unsigned and binary values, descending segments,
// caseless strings and alternate collating sequences, zstrings and lstrings,
// segmented keys), duplicates in insertion order, and null keys kept off
// their path.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "people_file.h"
#include "recman/file_check.h"
#include "support/older_formats.h"

namespace {

TEST_F(Engine, KeyPathsOrderNamesCaselessAndIntegersAsNumbersWithDuplicatesInInsertionOrder) {
    struct Row {
        uint8_t key;
        std::vector<std::string> forward;
    };
    // clang-format off
    const Row rows[] = {
        {0, {"Alice", "bob", "carol", "dave", "Eve", "frank"}},
        {1, {"dave", "Alice", "frank", "carol", "bob", "Eve"}},  // -300 -3 0 5 5 5
        {2, {"bob", "frank", "dave", "carol", "Alice", "Eve"}},  // 1 1 2 7 2^31 2^32-1
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, row.key), row.forward) << "key " << int(row.key);
        std::vector<std::string> backward(row.forward.rbegin(), row.forward.rend());
        EXPECT_EQ(walk(kOpGetLast, kOpGetPrevious, row.key), backward) << "key " << int(row.key);
    }
}

// A file an older version left (formats 2 and 3 keep the key bytes and
// sequences in the records row) is brought to format 4 at its first Open:
// every key path walks as before, duplicates in insertion order (one an
// update moved last among its new value's too), the entries in their key
// tables, the whole-file check sound, and the writes after it keep the order.
TEST_F(Engine, AFileOfAnOlderFormatIsBroughtToFormat4WithEveryKeyPathAsItWas) {
    ASSERT_EQ(get_equal_name("carol").status, 0);
    record[12] = 0; // group 5 to 0: last of group 0, after frank
    ASSERT_EQ(rm_call(pb, kOpUpdate, record, kLength, key, 0).status, 0);
    ASSERT_EQ(op(kOpClose).status, 0);
    auto walks = [this] {
        std::vector<std::vector<std::string>> all;
        for (uint8_t k = 0; k < 3; ++k) {
            all.push_back(walk(kOpGetFirst, kOpGetNext, k));
            all.push_back(walk(kOpGetLast, kOpGetPrevious, k));
        }
        all.push_back(walk(kOpStepFirst, kOpStepNext, 0));
        return all;
    };
    auto answer = [](const std::string& file, const char* sql) {
        sqlite3* db = nullptr;
        std::string text;
        EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK &&
            sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0) != nullptr) {
            text = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        }
        sqlite3_finalize(q);
        sqlite3_close(db);
        return text;
    };
    ASSERT_EQ(rm_open(pb, path), 0);
    const auto before = walks();
    ASSERT_EQ(before[2][0], "dave");
    ASSERT_EQ(op(kOpClose).status, 0);
    for (int format : {2, 3}) {
        SCOPED_TRACE(format);
        std::string older = dir.file("format" + std::to_string(format) + ".dat");
        std::filesystem::copy_file(path, older);
        ASSERT_TRUE(support::make_older_format(older, format));
        ASSERT_EQ(answer(older, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'records_key%'"),
                  "3");
        ASSERT_EQ(rm_open(pb, older), 0);
        EXPECT_EQ(walks(), before);
        // A new duplicate of group 5 goes last among them.
        ASSERT_EQ(insert({"gina", 5, 9}).status, 0);
        EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1),
                  (std::vector<std::string>{"dave", "Alice", "frank", "carol", "bob", "Eve", "gina"}));
        ASSERT_EQ(op(kOpClose).status, 0);
        EXPECT_EQ(answer(older, "SELECT format FROM file_specification"), "4");
        EXPECT_EQ(answer(older, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'records_key%'"),
                  "0");
        EXPECT_EQ(answer(older, "SELECT count(*) FROM key1"), "7");
        std::vector<std::string> problems;
        CheckSummary check = check_record_file(
            older.c_str(),
            [](const char* line, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(line);
            },
            &problems);
        EXPECT_EQ(check.format, 4);
        EXPECT_EQ(check.records, 7);
        EXPECT_EQ(problems, std::vector<std::string>{});
    }
}

// ------------------------------------------------------- encodings

class Encodings : public ::testing::Test {
protected:
    // Creates a one-key file of `length`-byte records, inserts `values` (each
    // a record image) and answers the insertion indexes in key order.
    std::vector<int> order(const std::vector<Segment>& segments,
                           const std::vector<std::vector<uint8_t>>& values, uint16_t length,
                           int collating = 0) {
        std::string path = dir.file("e" + std::to_string(++files) + ".dat");
        EXPECT_EQ(rm_create(path, make_spec(length, 1, segments, 0, 512, collating)), 0);
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, path), 0);
        uint8_t key[255];
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::vector<uint8_t> r = values[i];
            r.resize(length);
            r[length - 1] = static_cast<uint8_t>(i);
            EXPECT_EQ(rm_call(pb, kOpInsert, r.data(), length, key, 0).status, 0) << i;
        }
        std::vector<int> out;
        uint8_t r[64];
        for (Answer a = rm_call(pb, kOpGetFirst, r, length, key, 0); a.status == 0;
             a = rm_call(pb, kOpGetNext, r, length, key, 0)) {
            out.push_back(r[length - 1]);
        }
        return out;
    }
    TempDir dir;
    int files = 0;
};

std::vector<uint8_t> le(int64_t v, int n) {
    std::vector<uint8_t> out(n);
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return out;
}
std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST_F(Encodings, IntegersOrderAsSignedNumbersInEveryWidth) {
    for (int width : {1, 2, 4, 8}) {
        std::vector<std::vector<uint8_t>> values;
        for (int64_t v : {5, -1, 0, -128, 127, 1}) values.push_back(le(v, width));
        EXPECT_EQ(order({{1, static_cast<uint16_t>(width), 0x0101, 1}}, values, 16),
                  (std::vector<int>{3, 1, 2, 5, 0, 4}))
            << width;
    }
}

TEST_F(Encodings, UnsignedAndBinaryOrderAsUnsignedLittleEndian) {
    std::vector<std::vector<uint8_t>> values;
    for (int64_t v : {0x0100, 0xFFFF, 0x00FF, 0, 0x8000}) values.push_back(le(v, 2));
    EXPECT_EQ(order({{1, 2, 0x0101, 14}}, values, 8), (std::vector<int>{3, 2, 0, 4, 1}));
    EXPECT_EQ(order({{1, 2, 0x0005}}, values, 8), (std::vector<int>{3, 2, 0, 4, 1}));
}

TEST_F(Encodings, DescendingSegmentsReverseTheOrder) {
    std::vector<std::vector<uint8_t>> values = {le(3, 2), le(-7, 2), le(10, 2), le(3, 2)};
    // Duplicates still come in insertion order.
    EXPECT_EQ(order({{1, 2, 0x0141, 1}}, values, 8), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(order({{1, 3, 0x0041}}, {text("abc"), text("abd"), text("ab\x01")}, 8),
              (std::vector<int>{1, 0, 2}));
}

TEST_F(Encodings, CaselessStringsFoldOnlyAToZ) {
    // 0x84 (a-umlaut in code page 437) is not folded; it sorts after the letters.
    std::vector<std::vector<uint8_t>> values = {text("b"), text("A"), text("\x84"), text("a"),
                                                text("C")};
    EXPECT_EQ(order({{1, 1, 0x0401}}, values, 4), (std::vector<int>{1, 3, 0, 4, 2}));
    EXPECT_EQ(order({{1, 1, 0x0001}}, values, 4), (std::vector<int>{1, 4, 3, 0, 2}));
    // The alternate collating sequence (an upper-casing table) orders alike.
    EXPECT_EQ(order({{1, 1, 0x0021}}, values, 4, 1), (std::vector<int>{1, 3, 0, 4, 2}));
}

TEST_F(Encodings, ZstringsAndLstringsCompareUpToTheirEnd) {
    std::vector<std::vector<uint8_t>> z = {text("ab\0zz"), text("a\0\0\0\0"), text("abc\0q"),
                                           text("AB\0aa")};
    EXPECT_EQ(order({{1, 5, 0x0501, 11}}, z, 8), (std::vector<int>{1, 0, 3, 2}));
    std::vector<std::vector<uint8_t>> l = {text("\x02"
                                                "abzz"),
                                           text("\x01"
                                                "azzz"),
                                           text("\x03"
                                                "ab\0z"),
                                           text("\x09"
                                                "abcd")};
    // Lengths past the segment are cut to it: "abcd" orders last.
    EXPECT_EQ(order({{1, 5, 0x0101, 10}}, l, 8), (std::vector<int>{1, 0, 2, 3}));
}

TEST_F(Encodings, SegmentedKeysOrderByEverySegmentAndAreUniqueTogether) {
    TempDir d;
    std::string path = d.file("seg.dat");
    // Key 0: string at 1 (4 bytes) then int16 at 5, descending; unique together.
    ASSERT_EQ(rm_create(path, make_spec(8, 1, {{1, 4, 0x0010}, {5, 2, 0x0140, 1}})), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    auto rec = [](const char* s, int16_t v, uint8_t tag) {
        std::vector<uint8_t> r(8, 0);
        std::memcpy(r.data(), s, 4);
        r[4] = static_cast<uint8_t>(v);
        r[5] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        r[7] = tag;
        return r;
    };
    std::vector<std::vector<uint8_t>> rows = {rec("bbbb", 1, 0), rec("aaaa", 1, 1),
                                              rec("bbbb", 9, 2), rec("aaaa", -5, 3)};
    for (auto& r : rows) ASSERT_EQ(rm_call(pb, kOpInsert, r.data(), 8, key, 0).status, 0);
    auto dup = rec("aaaa", -5, 9);
    EXPECT_EQ(rm_call(pb, kOpInsert, dup.data(), 8, key, 0).status, 5);
    std::vector<int> tags;
    uint8_t r[8];
    for (Answer a = rm_call(pb, kOpGetFirst, r, 8, key, 0); a.status == 0;
         a = rm_call(pb, kOpGetNext, r, 8, key, 0)) {
        tags.push_back(r[7]);
    }
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 2, 0}));
    // Get Equal takes every segment from the key buffer.
    std::memcpy(key, "bbbb\x09\x00", 6);
    ASSERT_EQ(rm_call(pb, kOpGetEqual, r, 8, key, 0).status, 0);
    EXPECT_EQ(r[7], 2);
    std::memcpy(key, "bbbb\x08\x00", 6);
    EXPECT_EQ(rm_call(pb, kOpGetEqual, r, 8, key, 0).status, 4);
}

TEST_F(Encodings, NullKeysStayOffTheirPath) {
    TempDir d;
    std::string path = d.file("null.dat");
    // Key 0 unique on byte 1; key 1: null key of 2 blanks at 2 (duplicates).
    ASSERT_EQ(rm_create(path, make_spec(4, 2, {{1, 1, 0}, {2, 2, 0x0009, 0, ' '}})), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    uint8_t rows[][4] = {{'a', 'x', 'y', 0}, {'b', ' ', ' ', 0}, {'c', ' ', 'z', 0}};
    for (auto& r : rows) ASSERT_EQ(rm_call(pb, kOpInsert, r, 4, key, 0).status, 0);
    uint8_t r[4];
    std::vector<char> seen;
    for (Answer a = rm_call(pb, kOpGetFirst, r, 4, key, 1); a.status == 0;
         a = rm_call(pb, kOpGetNext, r, 4, key, 1)) {
        seen.push_back(static_cast<char>(r[0]));
    }
    EXPECT_EQ(seen, (std::vector<char>{'c', 'a'}));
    r[0] = 2, r[1] = r[2] = r[3] = 0; // position of 'b'
    EXPECT_EQ(rm_call(pb, kOpGetDirect, r, 4, key, 1).status, 44);
    r[0] = 2, r[1] = r[2] = r[3] = 0;
    EXPECT_EQ(rm_call(pb, kOpGetDirect, r, 4, key, 0).status, 0);
    EXPECT_EQ(r[0], 'b');
}

} // namespace
