// The bulk load (recman/bulk_load.h) leaves a file exactly as Inserts of the
// same records in one transaction would: every row of every table (positions,
// change counters, key entries, the insertion sequences of duplicates, null
// keys left out, the statistics, the next number), into an empty file and into
// one that holds records. A value a unique key holds already, or that an
// earlier record of the load holds, refuses the first such record, found at
// the end or when the load is given up; Abort leaves nothing of a load; the
// statuses of a load out of place.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/bulk_load.h"
#include "support/record_file_check.h"

namespace {

// 32-byte records: key 0 a unique 8-byte name (null when blank, all zero
// bytes), key 1 a 2-byte group with duplicates (null when 0), key 2 a byte
// with duplicates and no null value (0 is the empty value).
constexpr uint16_t kLength = 32;

std::vector<uint8_t> spec() {
    return make_spec(kLength, 3,
                     {{1, 8, kKeyFlagNull | kKeyFlagModifiable},
                      {9, 2, kKeyFlagDuplicates | kKeyFlagNull | kKeyFlagModifiable},
                      {11, 1, kKeyFlagDuplicates | kKeyFlagModifiable}});
}

std::vector<uint8_t> record_of(const std::string& name, int group) {
    std::vector<uint8_t> r(kLength, 0);
    std::memcpy(r.data(), name.data(), std::min<std::size_t>(name.size(), 8));
    r[8] = static_cast<uint8_t>(group);
    r[9] = static_cast<uint8_t>(group >> 8);
    r[10] = static_cast<uint8_t>(group % 3);
    for (int i = 11; i < kLength; ++i) r[i] = static_cast<uint8_t>(name.size() * 7 + i);
    return r;
}

// Every stored byte of the file at `path` as text: the records rows with
// their seals (change counters and checksums), every key's entries with
// their sequences, the statistics and the next number.
std::string stored_bytes(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql :
             {"SELECT position, hex(data), s1, s2 FROM records ORDER BY position",
              "SELECT hex(k), s, position FROM key0 ORDER BY k, s",
              "SELECT hex(k), s, position FROM key1 ORDER BY k, s",
              "SELECT hex(k), s, position FROM key2 ORDER BY k, s",
              "SELECT * FROM statistics", "SELECT next_sequence FROM file_specification"}) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
                out += std::string("cannot read: ") + sql + "\n";
                continue;
            }
            while (sqlite3_step(statement) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    const unsigned char* text = sqlite3_column_text(statement, c);
                    out += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
                    out += ' ';
                }
                out += '\n';
            }
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(db);
    return out;
}

int16_t txn(uint16_t operation) { return rm_call(nullptr, operation, nullptr, 0, nullptr, 0).status; }

// How the groups (key 1, with duplicates) of records_to_load come.
enum class Groups {
    kFew,    // seven values, repeated in no order
    kMany,   // 150 values in no order
    kRising, // rising, two records a value, every tenth record back to an earlier value
};

// Records of a few kinds: names out of key order (or, `in_order`, in it
// until the last few), groups as `groups` says, a null group, a null name.
std::vector<std::vector<uint8_t>> records_to_load(bool in_order, Groups groups = Groups::kFew) {
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 300; ++i) {
        int n = in_order ? 100 + i : (i * 7919) % 1000;
        int group = 0;
        switch (groups) {
        case Groups::kFew: group = (i * 13) % 7 + 1; break;
        case Groups::kMany: group = (i * 7919) % 150 + 1; break;
        case Groups::kRising: group = i % 10 == 9 ? i / 4 + 1 : i / 2 + 1; break;
        }
        records.push_back(record_of("n" + std::to_string(n), i % 5 == 0 ? 0 : group));
    }
    records.push_back(record_of("m", 3));
    records.push_back(record_of("", 3));
    records.push_back(record_of("", 0));
    return records;
}

class BulkLoad : public ::testing::Test {
protected:
    std::string path(const std::string& name) { return (dir_.path() / name).string(); }

    // Creates `name` holding `before` (inserted one by one, outside a transaction).
    void make(const std::string& name, const std::vector<std::vector<uint8_t>>& before) {
        ASSERT_EQ(rm_create(path(name), spec()), 0);
        uint8_t block[kPositionBlockSize] = {};
        ASSERT_EQ(rm_open(block, path(name)), 0);
        for (auto record : before) {
            ASSERT_EQ(rm_call(block, kOpInsert, record.data(), kLength, nullptr, 255).status, 0);
        }
        ASSERT_EQ(rm_call(block, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }

    // Inserts `records` into `name` by Insert calls in one transaction.
    void insert_all(const std::string& name, std::vector<std::vector<uint8_t>> records) {
        uint8_t block[kPositionBlockSize] = {};
        ASSERT_EQ(rm_open(block, path(name)), 0);
        ASSERT_EQ(txn(kOpBeginTransaction), 0);
        for (auto& record : records) {
            ASSERT_EQ(rm_call(block, kOpInsert, record.data(), kLength, nullptr, 255).status, 0);
        }
        ASSERT_EQ(txn(kOpEndTransaction), 0);
        ASSERT_EQ(rm_call(block, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }

    // Loads `records` (each as long as it is) into `name` in one
    // transaction, ended when nothing was refused and aborted otherwise (or
    // with `abort`). The first refusal: an add's, or an earlier record's the
    // finish tells; {0, 0} for none.
    BulkLoadAnswer load(const std::string& name, std::vector<std::vector<uint8_t>> records,
                        bool abort = false) {
        uint8_t block[kPositionBlockSize] = {};
        EXPECT_EQ(rm_open(block, path(name)), 0);
        EXPECT_EQ(txn(kOpBeginTransaction), 0);
        EXPECT_EQ(bulk_load_begin(block), 0);
        BulkLoadAnswer refused{0, 0};
        for (auto& record : records) {
            int16_t status = bulk_load_add(record.data(), static_cast<uint16_t>(record.size()));
            if (status != 0) {
                refused = {status, refused.record + 1};
                break;
            }
            ++refused.record;
        }
        BulkLoadAnswer answer = bulk_load_finish(refused.status == 0);
        if (answer.status == 0) answer = refused.status == 0 ? BulkLoadAnswer{0, 0} : refused;
        EXPECT_EQ(txn(answer.status == 0 && !abort ? kOpEndTransaction : kOpAbortTransaction), 0);
        EXPECT_EQ(rm_call(block, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        return answer;
    }

    TempDir dir_;
};

TEST_F(BulkLoad, LeavesTheFileAsInsertsOfTheSameRecordsWould) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> before; // in the file first
        bool in_order;                            // the names mostly in key order
        Groups groups;
    };
    const std::vector<std::vector<uint8_t>> some = {record_of("old1", 3), record_of("old2", 0),
                                                    record_of("zzz", 9), record_of("", 2),
                                                    record_of("old3", 140)};
    // clang-format off
    const Case cases[] = {
        {"into an empty file", {}, false, Groups::kFew},
        {"into a file that holds records", some, false, Groups::kFew},
        {"names in order, into an empty file", {}, true, Groups::kFew},
        {"names in order, into a file that holds records", some, true, Groups::kFew},
        {"many groups, into an empty file", {}, true, Groups::kMany},
        {"many groups, into a file that holds records", some, false, Groups::kMany},
        {"rising groups, into an empty file", {}, false, Groups::kRising},
        {"rising groups, into a file that holds records", some, true, Groups::kRising},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string tag = std::to_string(++n);
        make("inserted-" + tag, c.before);
        make("loaded-" + tag, c.before);
        insert_all("inserted-" + tag, records_to_load(c.in_order, c.groups));
        BulkLoadAnswer answer = load("loaded-" + tag, records_to_load(c.in_order, c.groups));
        EXPECT_EQ(answer.status, 0);
        support::RecordFileImage inserted = support::record_file_image(path("inserted-" + tag));
        support::RecordFileImage loaded = support::record_file_image(path("loaded-" + tag));
        ASSERT_TRUE(inserted.ok());
        EXPECT_TRUE(loaded.ok()) << loaded.integrity;
        EXPECT_EQ(loaded.rows, inserted.rows);
        EXPECT_EQ(loaded.next_number, inserted.next_number);
        EXPECT_EQ(stored_bytes(path("loaded-" + tag)), stored_bytes(path("inserted-" + tag)));
    }
}

TEST_F(BulkLoad, TheFirstRecordAUniqueKeyRefusesIsTold) {
    const std::vector<std::vector<uint8_t>> before = {record_of("held", 1), record_of("also", 2)};
    struct Case {
        const char* what;
        std::vector<std::string> names; // loaded in this order, each in group 1
        long refused;                   // the record told, 0 for none
    };
    // clang-format off
    const Case cases[] = {
        {"no repeat",                       {"a", "b", "c"},                      0},
        {"a repeat of an earlier record",   {"a", "b", "c", "b"},                 4},
        {"a value the file holds",          {"a", "b", "held"},                   3},
        {"the file's value before a repeat", {"a", "also", "b", "a"},              2},
        {"a repeat before the file's value", {"a", "b", "a", "held"},              3},
        {"a later repeat of a first value",  {"x", "y", "z", "y", "x"},            4},
        {"three of one value",              {"q", "q", "q"},                      2},
        {"null names never repeat",         {"", "a", ""},                        0},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "f" + std::to_string(++n);
        make(name, before);
        support::RecordFileImage image = support::record_file_image(path(name));
        std::vector<std::vector<uint8_t>> records;
        for (const std::string& id : c.names) records.push_back(record_of(id, 1));
        BulkLoadAnswer answer = load(name, records);
        EXPECT_EQ(answer.status, c.refused == 0 ? 0 : kStatusDuplicateKey);
        EXPECT_EQ(answer.record, c.refused);
        if (c.refused != 0) {
            EXPECT_EQ(support::record_file_image(path(name)).rows, image.rows);
        }
    }
}

TEST_F(BulkLoad, ARepeatBeforeARecordAnAddRefusesIsToldFirst) {
    make("f", {});
    std::vector<uint8_t> too_short = record_of("d", 1);
    too_short.pop_back();
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> records;
        BulkLoadAnswer first;
    };
    // clang-format off
    const Case cases[] = {
        {"a short record alone", {record_of("a", 1), too_short}, {kStatusDataBufferLength, 2}},
        {"a repeat before it", {record_of("a", 1), record_of("b", 1), record_of("a", 1), too_short},
         {kStatusDuplicateKey, 3}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BulkLoadAnswer answer = load("f", c.records);
        EXPECT_EQ(answer.status, c.first.status);
        EXPECT_EQ(answer.record, c.first.record);
    }
}

TEST_F(BulkLoad, AbortLeavesNothingOfALoad) {
    make("f", {record_of("old", 1)});
    support::RecordFileImage before = support::record_file_image(path("f"));
    EXPECT_EQ(load("f", records_to_load(false), true).status, 0);
    support::RecordFileImage after = support::record_file_image(path("f"));
    EXPECT_TRUE(after.ok());
    EXPECT_EQ(after.rows, before.rows);
}

TEST_F(BulkLoad, StatusesOfALoadOutOfPlace) {
    make("f", {});
    uint8_t block[kPositionBlockSize] = {};
    uint8_t closed[kPositionBlockSize] = {};
    std::vector<uint8_t> record = record_of("a", 1);
    EXPECT_EQ(bulk_load_add(record.data(), kLength), kStatusNoTransaction); // no load
    EXPECT_EQ(bulk_load_finish(true).status, kStatusNoTransaction);
    ASSERT_EQ(rm_open(block, path("f")), 0);
    EXPECT_EQ(bulk_load_begin(block), kStatusNoTransaction); // no transaction
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(bulk_load_begin(closed), kStatusFileNotOpen);
    ASSERT_EQ(bulk_load_begin(block), 0);
    EXPECT_EQ(bulk_load_begin(block), kStatusTransactionActive); // one at a time
    EXPECT_EQ(bulk_load_add(record.data(), kLength), 0);
    EXPECT_EQ(bulk_load_finish(true).status, 0);
    EXPECT_EQ(txn(kOpEndTransaction), 0);
    EXPECT_EQ(rm_call(block, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(rm_open(block, path("f"), static_cast<uint8_t>(kOpenModeReadOnly)), 0);
    ASSERT_EQ(txn(kOpBeginTransaction), 0);
    EXPECT_EQ(bulk_load_begin(block), kStatusAccessDenied);
    EXPECT_EQ(txn(kOpAbortTransaction), 0);
    EXPECT_EQ(rm_call(block, kOpClose, nullptr, 0, nullptr, 0).status, 0);
}

} // namespace
