// The record manager's Create: the specifications it refuses, overwriting,
// the SQLite database it makes and its layout, files of another format, and
// a file of the most keys.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/files.h"

namespace {

// The statements built for a file grow with its keys: a file of the most
// keys is created, written and read on every key, and Stat counts them all.
TEST(RecordManager, AFileOfTheMostKeysWorksOnEveryKey) {
    TempDir d;
    std::string path = d.file("keys.dat");
    // The specification, the record length and the answer buffer below all scale with this. At 24
    // keys a record is 48 bytes, and key 23 starts at byte 47 and ends on the record's last byte.
    constexpr int kKeys = 24;
    // Key k: the 2-byte signed integer at byte 2k, duplicates, modifiable.
    std::vector<Segment> segments;
    for (int k = 0; k < kKeys; ++k) {
        // Segment positions count from 1, so key k's zero-based offset 2k is given as 1 + 2k. Type
        // 1 with flag 0x0100 makes the two bytes an integer.
        segments.push_back({static_cast<uint16_t>(1 + 2 * k), 2, 0x0100 | 0x0001 | 0x0002, 1});
    }
    ASSERT_EQ(rm_create(path, make_spec(2 * kKeys, kKeys, segments)), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    // Record r holds r + k on key k; records 1 and 2 share key 23's value.
    auto record_of_number = [](int r) {
        std::vector<uint8_t> bytes(2 * kKeys, 0);
        // Only the low byte is set: the integers are stored low byte first and stay below 256 (at
        // most 3 + 22 = 25). Key 23 is 1 in each record, so its entries are all duplicates, while
        // key 0 holds 1, 2 and 3.
        for (int k = 0; k < kKeys; ++k) bytes[2 * k] = static_cast<uint8_t>(k == kKeys - 1 ? 1 : r + k);
        return bytes;
    };
    for (int r = 1; r <= 3; ++r) {
        std::vector<uint8_t> bytes = record_of_number(r);
        ASSERT_EQ(rm_call(pb, kOpInsert, bytes.data(), 2 * kKeys, key, 0).status, 0) << r;
    }
    std::vector<uint8_t> back(2 * kKeys);
    // Get Last finds the highest value on each key, which record 3 holds: 3 on key 0, 25 on key
    // 22. The order matters: ending on key 23 leaves the position there for the Update and Delete
    // below.
    for (int k = 0; k < kKeys; ++k) {
        ASSERT_EQ(rm_call(pb, kOpGetLast, back.data(), 2 * kKeys, key, static_cast<uint8_t>(k)).status, 0)
            << k;
        EXPECT_EQ(back[2 * k], k == kKeys - 1 ? 1 : 3 + k) << k;
    }
    // The last record read (key 23's last duplicate, record 3) changes and goes.
    back[0] = 100;
    // Key 0 goes from 3 to 100 while key 23, the key the position is on, keeps its value. The
    // Delete then relies on the record still being current after the Update.
    ASSERT_EQ(rm_call(pb, kOpUpdate, back.data(), 2 * kKeys, key, kKeys - 1).status, 0);
    ASSERT_EQ(rm_call(pb, kOpDelete, back.data(), 2 * kKeys, key, kKeys - 1).status, 0);
    // Stat answers 16 bytes for the file, then 16 for each key's segment: 400 bytes here. The
    // record count lies at offset 6, and a key's count at offset 6 of its own block, so key 23's
    // is at 16 + 368 + 6 = 390.
    uint8_t answer[16 + 16 * kKeys];
    ASSERT_EQ(rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status, 0);
    auto u32 = [&answer](int at) {
        return static_cast<uint32_t>(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 |
                                     answer[at + 3] << 24);
    };
    EXPECT_EQ(u32(6), 2u);
    // The count is of distinct values, not entries: records 1 and 2 remain, differing on keys 0 to
    // 22 and sharing the 1 on key 23.
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(u32(16 + 16 * k + 6), k == kKeys - 1 ? 1u : 2u) << k;
}

TEST(RecordManager, CreateValidatesTheSpecification) {
    TempDir d;
    // Each refused row is meant to break one rule and keep the others. 4608 is 9 * 512, so only
    // its size is wrong; a key at 9 of length 3 would need byte 11 of a 10-byte record; segments
    // of 200 and 100 bytes fit a 400-byte record, but make a key of 300.
    struct Row {
        const char* what;
        std::vector<uint8_t> spec;
        int16_t status;
    };
    std::vector<uint8_t> short_spec = make_spec(10, 1, {{1, 2, 0}});
    // 20 bytes hold the whole 16-byte file specification but only 4 of the key specification's 16.
    short_spec.resize(20);
    std::vector<uint8_t> bad_collating = make_spec(10, 1, {{1, 2, 0x0020}}, 0, 512, 1);
    // Byte 32 is the first after the file specification and the one key specification, where the
    // collating sequence starts.
    bad_collating[32] = 0x00;
    // clang-format off
    const Row rows[] = {
        {"good", make_spec(10, 1, {{1, 2, 0}}), 0},
        {"buffer shorter than the file specification", std::vector<uint8_t>(10, 0), 22},
        {"buffer shorter than its key specifications", short_spec, 22},
        {"page size not a multiple of 512", make_spec(10, 1, {{1, 2, 0}}, 0, 1000), 24},
        {"page size too large", make_spec(10, 1, {{1, 2, 0}}, 0, 4608), 24},
        {"no keys", make_spec(10, 0, {}), 26},
        {"25 segments", make_spec(200, 1, std::vector<Segment>(25, {1, 1, 0x0010})), 26},
        {"key position 0", make_spec(10, 1, {{0, 2, 0}}), 27},
        {"key past the record", make_spec(10, 1, {{9, 3, 0}}), 27},
        {"record length 0", make_spec(0, 1, {{1, 2, 0}}), 28},
        {"record length 4089", make_spec(4089, 1, {{1, 2, 0}}), 28},
        {"key length 0", make_spec(10, 1, {{1, 0, 0}}), 29},
        {"integer of 3 bytes", make_spec(10, 1, {{1, 3, 0x0100, 1}}), 29},
        {"key longer than 255", make_spec(400, 1, {{1, 200, 0x0010}, {201, 100, 0}}), 29},
        {"segments disagree on duplicates", make_spec(10, 1, {{1, 2, 0x0011}, {3, 2, 0}}), 45},
        {"collating sequence missing", make_spec(10, 1, {{1, 2, 0x0020}}), 48},
        {"collating sequence without its mark", bad_collating, 48},
        {"float key", make_spec(10, 1, {{1, 4, 0x0100, 2}}), 49},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        // A new name for each row keeps a file made by an earlier one from affecting the answer.
        EXPECT_EQ(rm_create(d.file("c" + std::to_string(++n) + ".dat"), row.spec), row.status)
            << row.what;
    }
    // The second row was refused, and a refused Create must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(d.file("c2.dat")));
}

TEST(RecordManager, CreateOverwritesUnlessToldNotTo) {
    TempDir d;
    std::string path = d.file("x.dat");
    ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    uint8_t r[4] = {'a', 'b', 'c', 'd'};
    ASSERT_EQ(rm_call(pb, kOpInsert, r, 4, key, 0).status, 0);
    EXPECT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 85); // open here
    // The file has to be closed first, or the next Create would answer 85 again instead of testing
    // its own mode.
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    // 0xFF asks Create to keep an existing file, which it reports with 59; the 0 further down asks
    // for overwriting.
    EXPECT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}}), 0xFF), 59);
    // A log left beside the old file is not replayed into the new one.
    support::write_file(path + "-wal", std::string(4096, 'w'));
    EXPECT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}}), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    ASSERT_EQ(rm_open(pb, path), 0);
    // Status 9 on the first step means no records: "abcd" went with the old file.
    EXPECT_EQ(rm_call(pb, kOpStepFirst, r, 4, key, 0).status, 9);
    EXPECT_EQ(rm_create(d.file("nodir/y.dat"), make_spec(4, 1, {{1, 4, 0}})), 25);
    EXPECT_EQ(rm_create("", make_spec(4, 1, {{1, 4, 0}})), 11);
}

TEST(RecordManager, FilesAreSqliteDatabasesWithAReadableLayout) {
    TempDir d;
    std::string path = d.file("look.dat");
    // Flag 0x0400 makes the key ignore case, which the stored entry shows below: the record keeps
    // "abcd", its key entry holds "ABCD".
    ASSERT_EQ(rm_create(path, make_spec(6, 1, {
                                                  {1, 4, 0x0400},
                                              },
                                        0, 2048)),
              0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    uint8_t r[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    ASSERT_EQ(rm_call(pb, kOpInsert, r, 6, key, 0).status, 0);
    // Closing comes before SQLite looks at the file, since the journal mode checked at the end is
    // that of a file no longer being written.
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // The specification and segment tables are joined without a condition. With one row in each
    // and one record this gives exactly one row, so the SQLITE_DONE below also proves that no
    // table holds a second.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT f.record_length, f.page_size, s.position, s.length, "
                                 "s.flags, r.position, r.data, e.k, f.format FROM "
                                 "file_specification f, key_segments s, records r "
                                 "JOIN key0 e ON e.position = r.position",
                                 -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 6);
    EXPECT_EQ(sqlite3_column_int(q, 1), 2048);
    EXPECT_EQ(sqlite3_column_int(q, 2), 1);
    EXPECT_EQ(sqlite3_column_int(q, 3), 4);
    EXPECT_EQ(sqlite3_column_int(q, 4), 0x0400);
    EXPECT_EQ(sqlite3_column_int(q, 5), 1);
    // The record's bytes, then its seal: change counter 1 (the file's first
    // change number) and the checksum.
    ASSERT_EQ(sqlite3_column_bytes(q, 6), 6 + 12);
    // SQLite owns this memory and the pointer lasts only until the next step or finalize, so the
    // bytes are compared before either.
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(q, 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "abcdef");
    // The counter takes the seal's first 8 bytes, low byte first; the last 4 are the checksum,
    // whose value is not compared here.
    EXPECT_EQ(std::vector<uint8_t>(data + 6, data + 14), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(q, 7)), 4), "ABCD");
    EXPECT_EQ(sqlite3_column_int(q, 8), 4);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    // The journal mode is a property kept in the file when it is a write-ahead log, so "delete"
    // shows that Close switched it back.
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "delete");
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST(RecordManager, FilesOfAnotherFormatOrSwitchedToALogAnswer30) {
    TempDir d;
    struct Row {
        const char* what;
        const char* sql;
    };
    // clang-format off
    const Row rows[] = {
        {"format 1 (before seals)", "UPDATE file_specification SET format = 1"},
        {"a format to come", "UPDATE file_specification SET format = 5"},
        // Files of ours go to the log while written; another program's do not.
        {"another program's file in a write-ahead log",
         "PRAGMA application_id = 0; PRAGMA journal_mode = WAL"},
    };
    // clang-format on
    int n = 0;
    // Each row starts from a sound new file, so its SQL is the only reason for the refusal. In the
    // last row, clearing the application id comes first and makes the file another program's; the
    // log mode then stays in the file after the close.
    for (const Row& row : rows) {
        std::string path = d.file("f" + std::to_string(++n) + ".dat");
        ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 0);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr), SQLITE_OK) << row.what;
        sqlite3_close(db);
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, path), 30) << row.what;
        // The refusal must not depend on the open mode, so 0xFE has to give the same answer as the
        // default.
        EXPECT_EQ(rm_open(pb, path, 0xFE), 30) << row.what;
    }
}

} // namespace
