// The record manager's writes through interrupt 7Bh: Insert, Update and
// Delete with the currency they leave and the keys they keep in order, their
// refusals, the Stat counts they keep, variable-length records and
// autoincrement values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "people_file.h"

namespace {

TEST_F(Engine, InsertOfADuplicateUniqueKeyIsRefusedAndStoresNothing) {
    EXPECT_EQ(insert({"ALICE", 1, 1}).status, 5);
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0).size(), kPeople.size());
    // Duplicate keys are fine on the other paths.
    EXPECT_EQ(insert({"gina", 5, 7}).status, 0);
}

TEST_F(Engine, InsertSetsBothCurrenciesAndReturnsTheKey) {
    std::memset(key, 0xEE, sizeof key);
    ASSERT_EQ(insert({"gina", 5, 3}, 1).status, 0);
    EXPECT_EQ(key[0], 5);
    EXPECT_EQ(key[2], 0xEE);
    ASSERT_EQ(op(kOpGetPrevious, 1).status, 0);
    EXPECT_EQ(name_of(record), "Eve"); // the newest group 5 before it
    ASSERT_EQ(insert({"hal", 9, 3}, 0).status, 0);
    ASSERT_EQ(op(kOpStepPrevious).status, 0);
    EXPECT_EQ(name_of(record), "gina");
}

TEST_F(Engine, UpdateThatChangesAKeyMovesTheRecordLastAmongItsNewDuplicates) {
    key[0] = 0, key[1] = 0;
    ASSERT_EQ(op(kOpGetEqual, 1).status, 0);
    ASSERT_EQ(name_of(record), "frank");
    std::vector<uint8_t> changed = record_of({"frank", 5, 1});
    ASSERT_EQ(rm_call(pb, kOpUpdate, changed.data(), kLength, key, 1).status, 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1),
              (std::vector<std::string>{"dave", "Alice", "carol", "bob", "Eve", "frank"}));
    // A change of case only keeps the place on the caseless key.
    ASSERT_EQ(get_equal_name("bob").status, 0);
    std::vector<uint8_t> upper = record_of({"BOB", 5, 1});
    ASSERT_EQ(rm_call(pb, kOpUpdate, upper.data(), kLength, key, 0).status, 0);
    ASSERT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, UpdateKeepsThePlaceOfAnUnchangedKey) {
    key[0] = 5, key[1] = 0;
    ASSERT_EQ(op(kOpGetEqual, 1).status, 0); // carol, first of the 5s
    std::vector<uint8_t> same = record_of({"carol", 5, 7});
    same[20] = 'x';
    ASSERT_EQ(rm_call(pb, kOpUpdate, same.data(), kLength, key, 1).status, 0);
    EXPECT_EQ(walk(kOpGetFirst, kOpGetNext, 1),
              (std::vector<std::string>{"dave", "Alice", "frank", "carol", "bob", "Eve"}));
}

TEST_F(Engine, UpdateRefusals) {
    ASSERT_EQ(get_equal_name("bob").status, 0);
    struct Row {
        Person person;
        uint8_t key_number;
        int16_t status;
    };
    // clang-format off
    const Row rows[] = {
        {{"carol", 5, 1}, 0, 5},   // the unique name of another record
        {{"bob", 5, 2}, 0, 10},    // key 2 may not change
        {{"bob", 5, 1}, 1, 7},     // the logical path is key 0
        {{"bob", 5, 1}, 9, 6},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::vector<uint8_t> r = record_of(row.person);
        EXPECT_EQ(rm_call(pb, kOpUpdate, r.data(), kLength, key, row.key_number).status,
                  row.status);
    }
    std::vector<uint8_t> r = record_of({"bob", 5, 1});
    EXPECT_EQ(rm_call(pb, kOpUpdate, r.data(), kLength - 1, key, 0).status, 22);
    EXPECT_EQ(rm_call(pb, kOpUpdate, r.data(), kLength, key, 0).status, 0);
}

TEST_F(Engine, DeleteKeepsTheLogicalNeighboursAndThePhysicalPlace) {
    ASSERT_EQ(get_equal_name("carol").status, 0);
    ASSERT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 8);
    std::vector<uint8_t> r = record_of({"carol", 5, 7});
    EXPECT_EQ(rm_call(pb, kOpUpdate, r.data(), kLength, key, 0).status, 8);
    uint8_t position[4];
    EXPECT_EQ(rm_call(pb, kOpGetPosition, position, 4, nullptr, 0).status, 8);
    ASSERT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "dave");

    ASSERT_EQ(get_equal_name("dave").status, 0);
    ASSERT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(op(kOpGetPrevious, 0).status, 0);
    EXPECT_EQ(name_of(record), "bob");

    ASSERT_EQ(get_equal_name("Alice").status, 0); // physically second
    ASSERT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(op(kOpStepNext).status, 0);
    EXPECT_EQ(name_of(record), "bob");
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0),
              (std::vector<std::string>{"bob", "Eve", "frank"}));
}

TEST_F(Engine, DeleteUsesTheKeyThatSetTheLogicalPlace) {
    ASSERT_EQ(get_equal_name("carol").status, 0);
    EXPECT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 1).status, 7);
    ASSERT_EQ(op(kOpStepFirst).status, 0); // a step drops the logical place
    EXPECT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 1).status, 0);
}

// Stat's counts are kept by the writes: a value of a key with duplicates
// counts once however many records hold it, a null key not at all.
TEST(RecordManager, StatCountsFollowEveryWriteWithDuplicatesAndNullKeys) {
    TempDir d;
    std::string path = d.file("counts.dat");
    // Key 0: unique, modifiable, null when blank (byte 1); key 1: duplicates,
    // modifiable, null when blank (bytes 2-3).
    ASSERT_EQ(rm_create(path, make_spec(4, 2, {{1, 1, 0x000A, 0, ' '}, {2, 2, 0x000B, 0, ' '}})),
              0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    struct Row {
        const char* what;
        uint16_t operation;
        uint8_t position;   // the record updated or deleted
        const char* record; // key 0, key 1, one more byte
        uint32_t records, unique0, unique1;
    };
    // clang-format off
    const Row rows[] = {
        {"first", kOpInsert, 0, "axy.", 1, 1, 1},
        {"a duplicate class", kOpInsert, 0, "bxy.", 2, 2, 1},
        {"both keys null", kOpInsert, 0, "   .", 3, 2, 1},
        {"half blank is no null", kOpInsert, 0, "c z.", 4, 3, 2},
        {"a new value, the old one still held", kOpUpdate, 1, "aqq.", 4, 3, 3},
        {"the last holder leaves, to null", kOpUpdate, 2, "b  .", 4, 3, 2},
        {"null to values", kOpUpdate, 3, "dqq.", 4, 4, 2},
        {"a value another record holds", kOpDelete, 1, "", 3, 3, 2},
        {"the last holder", kOpDelete, 3, "", 2, 2, 1},
        {"no key changed", kOpUpdate, 4, "c z!", 2, 2, 1},
        {"a refused duplicate changes nothing", kOpInsert, 0, "cab.", 2, 2, 1},
    };
    // clang-format on
    uint8_t key[255];
    for (const Row& row : rows) {
        uint8_t r[4] = {};
        if (row.operation != kOpInsert) {
            r[0] = row.position;
            ASSERT_EQ(rm_call(pb, kOpGetDirect, r, 4, key, 255).status, 0) << row.what;
        }
        std::memcpy(r, row.record, std::strlen(row.record));
        rm_call(pb, row.operation, r, 4, key, 255);
        uint8_t answer[665];
        ASSERT_EQ(rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status, 0) << row.what;
        auto u32 = [&answer](int at) {
            return static_cast<uint32_t>(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 |
                                         answer[at + 3] << 24);
        };
        EXPECT_EQ(u32(6), row.records) << row.what;
        EXPECT_EQ(u32(16 + 6), row.unique0) << row.what;
        EXPECT_EQ(u32(32 + 6), row.unique1) << row.what;
    }
}

TEST(RecordManager, VariableLengthRecordsKeepTheirLength) {
    TempDir d;
    std::string path = d.file("var.dat");
    ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0x0001}}, 0x0001)), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    uint8_t data[40];
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
    ASSERT_EQ(rm_call(pb, kOpInsert, data, 30, key, 0).status, 0);
    EXPECT_EQ(rm_call(pb, kOpInsert, data, 3, key, 0).status, 22);
    uint8_t back[40] = {};
    Answer a = rm_call(pb, kOpStepFirst, back, 40, key, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.length, 30);
    EXPECT_EQ(std::memcmp(back, data, 30), 0);
    Answer cut = rm_call(pb, kOpGetFirst, back, 10, key, 0);
    EXPECT_EQ(cut.status, 22);
    EXPECT_EQ(cut.length, 10);
}

TEST(RecordManager, AutoincrementAssignsTheNextValue) {
    TempDir d;
    std::string path = d.file("auto.dat");
    ASSERT_EQ(rm_create(path, make_spec(6, 1, {{1, 4, 0x0100, 15}})), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    const uint32_t sent[] = {0, 0, 10, 0};
    const uint32_t given[] = {1, 2, 10, 11};
    for (int i = 0; i < 4; ++i) {
        uint8_t r[6] = {};
        for (int b = 0; b < 4; ++b) r[b] = static_cast<uint8_t>(sent[i] >> (8 * b));
        ASSERT_EQ(rm_call(pb, kOpInsert, r, 6, key, 0).status, 0);
        EXPECT_EQ(r[0] | r[1] << 8, static_cast<int>(given[i])) << i;
        EXPECT_EQ(key[0], given[i]);
    }
}

} // namespace
