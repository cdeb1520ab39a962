// The record manager's operations through interrupt 7Bh: walks in physical
// and key order, currency rules, Get Position / Get Direct, updates and
// deletes, key encodings, Stat, Create validation and the statuses.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/child_process.h"
#include "support/files.h"

namespace {

// The test file: 24-byte records.
//   0  name, 12 bytes, key 0: unique, modifiable, case-insensitive string
//  12  group, int16, key 1: duplicates, modifiable, signed integer
//  14  code, uint32, key 2: duplicates, not modifiable, unsigned binary
//  18  note, 6 bytes
constexpr uint16_t kLength = 24;

std::vector<uint8_t> people_spec() {
    return make_spec(kLength, 3,
                     {{1, 12, 0x0400 | 0x0002},
                      {13, 2, 0x0100 | 0x0001 | 0x0002, 1},
                      {15, 4, 0x0100 | 0x0001, 14}});
}

struct Person {
    std::string name;
    int16_t group;
    uint32_t code;
};

std::vector<uint8_t> record_of(const Person& p) {
    std::vector<uint8_t> r(kLength, 0);
    std::memcpy(r.data(), p.name.data(), std::min<std::size_t>(p.name.size(), 12));
    r[12] = static_cast<uint8_t>(p.group);
    r[13] = static_cast<uint8_t>(static_cast<uint16_t>(p.group) >> 8);
    for (int i = 0; i < 4; ++i) r[14 + i] = static_cast<uint8_t>(p.code >> (8 * i));
    return r;
}

std::string name_of(const uint8_t* r) { return std::string(reinterpret_cast<const char*>(r), strnlen(reinterpret_cast<const char*>(r), 12)); }

// Inserted in this order: positions 1..6.
const std::vector<Person> kPeople = {
    {"carol", 5, 7},
    {"Alice", -3, 0x80000000u},
    {"bob", 5, 1},
    {"dave", -300, 2},
    {"Eve", 5, 0xFFFFFFFFu},
    {"frank", 0, 1},
};

class Engine : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("people.dat");
        ASSERT_EQ(rm_create(path, people_spec()), 0);
        ASSERT_EQ(rm_open(pb, path), 0);
        for (const Person& p : kPeople) ASSERT_EQ(insert(p).status, 0) << p.name;
    }

    Answer insert(const Person& p, uint8_t key_number = 0) {
        std::vector<uint8_t> r = record_of(p);
        return rm_call(pb, kOpInsert, r.data(), kLength, key, key_number);
    }
    // A get or step into `record`, key number `k`.
    Answer op(uint16_t operation, uint8_t k = 0) {
        std::memset(record, 0, sizeof record);
        return rm_call(pb, operation, record, kLength, key, k);
    }
    Answer get_equal_name(const std::string& name) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, name.data(), name.size());
        return op(kOpGetEqual, 0);
    }
    // Names along a walk: `first` then `next` until a non-zero status.
    std::vector<std::string> walk(uint16_t first, uint16_t next, uint8_t k) {
        std::vector<std::string> names;
        for (Answer a = op(first, k); a.status == 0; a = op(next, k)) names.push_back(name_of(record));
        return names;
    }

    TempDir dir;
    std::string path;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};
    uint8_t record[64] = {};
};

TEST_F(Engine, StepsWalkInPhysicalOrderBothWays) {
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0),
              (std::vector<std::string>{"carol", "Alice", "bob", "dave", "Eve", "frank"}));
    EXPECT_EQ(op(kOpStepNext).status, 9); // stays at the end
    EXPECT_EQ(op(kOpStepPrevious).status, 0);
    EXPECT_EQ(name_of(record), "Eve");
    EXPECT_EQ(walk(kOpStepLast, kOpStepPrevious, 0),
              (std::vector<std::string>{"frank", "Eve", "dave", "bob", "Alice", "carol"}));
    EXPECT_EQ(op(kOpStepPrevious).status, 9); // stays at the start
    EXPECT_EQ(op(kOpStepNext).status, 0);
    EXPECT_EQ(name_of(record), "Alice");
}

TEST_F(Engine, StepNextAfterOpenGivesTheFirstRecordAndStepPreviousTheEnd) {
    uint8_t other[128] = {};
    ASSERT_EQ(rm_open(other, path), 0);
    EXPECT_EQ(rm_call(other, kOpStepPrevious, record, kLength, key, 0).status, 9);
    Answer a = rm_call(other, kOpStepNext, record, kLength, key, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.length, kLength);
    EXPECT_EQ(name_of(record), "carol");
}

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

TEST_F(Engine, GetsReturnTheKeyValueWithinTheKeyLength) {
    std::memset(key, 0xEE, sizeof key);
    ASSERT_EQ(op(kOpGetLast, 2).status, 0);
    EXPECT_EQ(key[0], 0xFF);
    EXPECT_EQ(key[3], 0xFF);
    EXPECT_EQ(key[4], 0xEE); // nothing past the key's 4 bytes
    // A key buffer shorter than the key is refused before anything is written.
    uint8_t small[2] = {0x11, 0x11};
    EXPECT_EQ(rm_call(pb, kOpGetFirst, record, kLength, small, 2, 2).status, 21);
    EXPECT_EQ(small[0], 0x11);
}

TEST_F(Engine, RangeGetsPickTheOldestAboveAndTheNewestBelow) {
    struct Row {
        uint16_t operation;
        int16_t group;
        int16_t status;
        const char* name;
    };
    // clang-format off
    const Row rows[] = {
        {kOpGetEqual, 5, 0, "carol"},          {kOpGetEqual, 4, 4, ""},
        {kOpGetGreaterOrEqual, 5, 0, "carol"}, {kOpGetGreaterOrEqual, 1, 0, "carol"},
        {kOpGetGreater, 0, 0, "carol"},        {kOpGetGreater, -3, 0, "frank"},
        {kOpGetGreater, 5, 9, ""},             {kOpGetLessOrEqual, 5, 0, "Eve"},
        {kOpGetLessOrEqual, 4, 0, "frank"},    {kOpGetLess, 5, 0, "frank"},
        {kOpGetLess, -300, 9, ""},             {kOpGetLessOrEqual, -301, 9, ""},
    };
    // clang-format on
    for (const Row& row : rows) {
        key[0] = static_cast<uint8_t>(row.group);
        key[1] = static_cast<uint8_t>(static_cast<uint16_t>(row.group) >> 8);
        Answer a = op(row.operation, 1);
        EXPECT_EQ(a.status, row.status) << row.operation << " " << row.group;
        if (row.status == 0) {
            EXPECT_EQ(name_of(record), row.name) << row.operation << " " << row.group;
        }
    }
}

TEST_F(Engine, GetEqualFindsNamesWhateverTheirCase) {
    ASSERT_EQ(get_equal_name("ALICE").status, 0);
    EXPECT_EQ(name_of(record), "Alice");
    EXPECT_EQ(name_of(key), "Alice"); // the stored key comes back
    EXPECT_EQ(get_equal_name("zed").status, 4);
}

TEST_F(Engine, GetPositionThenGetDirectChangesTheKeyPath) {
    ASSERT_EQ(get_equal_name("frank").status, 0);
    uint8_t position[4] = {};
    Answer p = rm_call(pb, kOpGetPosition, position, 4, nullptr, 0);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.length, 4);
    EXPECT_EQ(position[0], 6);              // the sixth record inserted
    EXPECT_EQ(op(kOpGetNext, 1).status, 7); // the path is still key 0

    std::memcpy(record, position, 4);
    Answer d = rm_call(pb, kOpGetDirect, record, kLength, key, 1);
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(name_of(record), "frank");
    EXPECT_EQ(key[0], 0); // group 0
    ASSERT_EQ(op(kOpGetNext, 1).status, 0);
    EXPECT_EQ(name_of(record), "carol"); // the next group after 0
    std::memcpy(record, position, 4);
    ASSERT_EQ(rm_call(pb, kOpGetDirect, record, kLength, key, 2).status, 0);
    ASSERT_EQ(op(kOpGetPrevious, 2).status, 0);
    EXPECT_EQ(name_of(record), "bob"); // code 1, inserted before frank
}

TEST_F(Engine, GetDirectRefusesBadPositionsAndShortBuffersKeepCurrency) {
    struct Row {
        uint32_t position;
        uint16_t length;
        int16_t status;
    };
    const Row rows[] = {{0, kLength, 43}, {99, kLength, 43}, {0xFFFFFFFFu, kLength, 43}, {2, 3, 22}};
    for (const Row& row : rows) {
        for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(row.position >> (8 * i));
        EXPECT_EQ(rm_call(pb, kOpGetDirect, record, row.length, key, 0).status, row.status)
            << row.position;
    }
    // Cut to the buffer: 22, the part delivered, currency set.
    std::memset(record, 0xEE, sizeof record);
    record[0] = 2, record[1] = record[2] = record[3] = 0;
    Answer a = rm_call(pb, kOpGetDirect, record, 8, key, 0);
    EXPECT_EQ(a.status, 22);
    EXPECT_EQ(a.length, 8);
    EXPECT_EQ(name_of(record), "Alice");
    EXPECT_EQ(record[8], 0xEE); // nothing past the buffer
    EXPECT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "bob");
}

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

TEST_F(Engine, KeyOnlyGetsReturnTheKeyAndNoRecord) {
    std::memset(record, 0x55, sizeof record);
    Answer a = rm_call(pb, kOpGetFirst + kOpKeyOnlyBias, record, kLength, key, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(name_of(key), "Alice");
    EXPECT_EQ(record[0], 0x55);
    Answer n = rm_call(pb, kOpGetNext + kOpKeyOnlyBias, record, kLength, key, 0);
    EXPECT_EQ(n.status, 0);
    EXPECT_EQ(name_of(key), "bob");
    EXPECT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 8);
    ASSERT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, StatusesOfMisuse) {
    uint8_t fresh[128] = {};
    ASSERT_EQ(rm_open(fresh, path), 0);
    uint8_t garbage[128];
    for (int i = 0; i < 128; ++i) garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    std::vector<uint8_t> r = record_of({"zed", 1, 1});
    std::vector<uint8_t> longer(kLength + 1, 'z');
    struct Row {
        const char* what;
        uint8_t* block;
        uint16_t operation;
        void* data;
        uint16_t length;
        uint8_t key_number;
        int16_t status;
    };
    // clang-format off
    const Row rows[] = {
        {"get next after open", fresh, kOpGetNext, record, kLength, 0, 8},
        {"get position after open", fresh, kOpGetPosition, record, 4, 0, 8},
        {"update after open", fresh, kOpUpdate, r.data(), kLength, 0, 8},
        {"delete after open", fresh, kOpDelete, nullptr, 0, 0, 8},
        {"invalid key number", fresh, kOpGetFirst, record, kLength, 3, 6},
        {"key number -1 on a get", fresh, kOpGetFirst, record, kLength, 255, 6},
        {"insert short", fresh, kOpInsert, r.data(), kLength - 1, 0, 22},
        {"insert longer than a fixed record", fresh, kOpInsert, longer.data(), kLength + 1, 0, 22},
        {"unknown operation", fresh, 17, record, kLength, 0, 1},
        {"key-only step", fresh, kOpStepFirst + kOpKeyOnlyBias, record, kLength, 0, 1},
        {"garbage position block", garbage, kOpStepFirst, record, kLength, 0, 3},
        {"no position block", nullptr, kOpStepFirst, record, kLength, 0, 3},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(rm_call(row.block, row.operation, row.data, row.length, key, row.key_number).status,
                  row.status)
            << row.what;
    }
    EXPECT_EQ(rm_call(fresh, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(rm_call(fresh, kOpClose, nullptr, 0, nullptr, 0).status, 3);
    EXPECT_EQ(rm_call(fresh, kOpStepFirst, record, kLength, key, 0).status, 3);
}

TEST_F(Engine, ReadsCutTheRecordToTheOfferedLength) {
    std::memset(record, 0x77, sizeof record);
    Answer a = rm_call(pb, kOpStepFirst, record, 5, key, 0);
    EXPECT_EQ(a.status, 22);
    EXPECT_EQ(a.length, 5);
    EXPECT_EQ(name_of(record).substr(0, 5), "carol");
    EXPECT_EQ(record[5], 0x77);
    // Nothing offered: nothing written.
    EXPECT_EQ(rm_call(pb, kOpStepNext, nullptr, kLength, key, 0).status, 22);
}

TEST_F(Engine, OpenStatuses) {
    support::write_file(dir.file("text.dat"), "just some text, not a record file\n");
    std::filesystem::create_directories(dir.file("folder"));
    struct Row {
        std::string path;
        uint8_t mode;
        int16_t status;
    };
    // clang-format off
    const Row rows[] = {
        {dir.file("missing.dat"), 0, 12},
        {dir.file("nodir/missing.dat"), 0, 12},
        {"", 0, 11},
        {dir.file("text.dat"), 0, 30},
        {dir.file("folder"), 0, 30},
        {path, 7, 88},
        {path, 0xFC, 85},  // exclusive while open here
    };
    // clang-format on
    for (const Row& row : rows) {
        uint8_t block[128] = {};
        EXPECT_EQ(rm_open(block, row.path, row.mode), row.status) << row.path << " " << int(row.mode);
    }
    // Unterminated name.
    uint8_t block[128] = {};
    char name[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(rm_call(block, kOpOpen, nullptr, 0, name, 0, 4).status, 11);
}

TEST_F(Engine, OpenTakesADosPath) {
    // Backslashes, and names in another case than on disk.
    std::string dos = path;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    dos.replace(dos.size() - 10, 10, "PEOPLE.DAT");
    uint8_t block[128] = {};
    ASSERT_EQ(rm_open(block, dos), 0);
    EXPECT_EQ(rm_call(block, kOpStepFirst, record, kLength, key, 0).status, 0);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, OpenIntoAnOpenPositionBlockAnswers85AndTakesNothing) {
    ASSERT_EQ(op(kOpStepFirst).status, 0);
    // Far more refused opens than the file table has places.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rm_open(pb, path), 85) << i;
    // The block keeps its file and its place in it.
    ASSERT_EQ(op(kOpStepNext).status, 0);
    EXPECT_EQ(name_of(record), "Alice");
    // Every other place of the 64 is still free.
    std::vector<std::array<uint8_t, 128>> others(63);
    for (auto& other : others) ASSERT_EQ(rm_open(other.data(), path), 0);
    uint8_t one_more[128] = {};
    EXPECT_EQ(rm_open(one_more, path), 86);
    for (auto& other : others) ASSERT_EQ(rm_call(other.data(), kOpClose, nullptr, 0, nullptr, 0).status, 0);
}

TEST_F(Engine, ReadOnlyAndExclusiveModes) {
    uint8_t reader[128] = {};
    ASSERT_EQ(rm_open(reader, path, 0xFE), 0);
    std::vector<uint8_t> r = record_of({"zed", 1, 1});
    EXPECT_EQ(rm_call(reader, kOpInsert, r.data(), kLength, key, 0).status, 46);
    ASSERT_EQ(rm_call(reader, kOpStepFirst, record, kLength, key, 0).status, 0);
    EXPECT_EQ(rm_call(reader, kOpDelete, nullptr, 0, nullptr, 0).status, 46);
    ASSERT_EQ(rm_call(reader, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

    uint8_t owner[128] = {};
    ASSERT_EQ(rm_open(owner, path, 0xFC), 0);
    uint8_t other[128] = {};
    EXPECT_EQ(rm_open(other, path, 0), 85);
    ASSERT_EQ(rm_call(owner, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(rm_open(other, path, 0), 0);
}

TEST_F(Engine, WritesBetweenTheStepsOfAWalkAreSeen) {
    // Another position block on the same file writes in the middle of a walk.
    uint8_t other[128] = {};
    ASSERT_EQ(rm_open(other, path), 0);
    ASSERT_EQ(op(kOpStepFirst).status, 0);
    ASSERT_EQ(op(kOpStepNext).status, 0); // Alice
    std::vector<uint8_t> r = record_of({"zoe", 1, 1});
    ASSERT_EQ(rm_call(other, kOpInsert, r.data(), kLength, key, 0).status, 0);
    ASSERT_EQ(rm_call(other, kOpGetEqual, record, kLength, r.data(), 0).status, 0);
    ASSERT_EQ(rm_call(other, kOpDelete, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(rm_call(other, kOpInsert, r.data(), kLength, key, 0).status, 0);
    std::vector<std::string> rest;
    for (Answer a = op(kOpStepNext); a.status == 0; a = op(kOpStepNext)) rest.push_back(name_of(record));
    EXPECT_EQ(rest, (std::vector<std::string>{"bob", "dave", "Eve", "frank", "zoe"}));
}

TEST_F(Engine, AWalkHeldOpenDoesNotBlockAnotherProgramsWrite) {
    ASSERT_EQ(op(kOpStepFirst).status, 0);
    ASSERT_EQ(op(kOpStepNext).status, 0);
    // A second program inserts while this one stands in the middle of a walk.
    EXPECT_EXIT(
        {
            uint8_t block[128] = {};
            int16_t status = rm_open(block, path);
            std::vector<uint8_t> r = record_of({"zoe", 1, 1});
            if (status == 0) status = rm_call(block, kOpInsert, r.data(), kLength, key, 0).status;
            std::exit(status);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(op(kOpStepNext).status, 0);
    uint8_t answer[665];
    ASSERT_EQ(rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status, 0);
    EXPECT_EQ(answer[6], 7); // the other program's record is there
}

TEST_F(Engine, StatReportsTheSpecificationCountsAndUniqueValues) {
    uint8_t answer[665];
    std::memset(answer, 0xEE, sizeof answer);
    Answer a = rm_call(pb, kOpStat, answer, sizeof answer, key, 0);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(a.length, 16 + 3 * 16);
    auto u16 = [&answer](int at) { return answer[at] | answer[at + 1] << 8; };
    auto u32 = [&u16](int at) {
        return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
    };
    EXPECT_EQ(u16(0), kLength);
    EXPECT_EQ(u16(2), 1024);
    EXPECT_EQ(answer[4], 3);
    EXPECT_EQ(u32(6), 6u);
    struct Row {
        int position, length, flags, unique, type;
    };
    const Row rows[] = {{1, 12, 0x0402, 6, 0}, {13, 2, 0x0103, 4, 1}, {15, 4, 0x0101, 5, 14}};
    for (int i = 0; i < 3; ++i) {
        const int at = 16 + 16 * i;
        EXPECT_EQ(u16(at), rows[i].position);
        EXPECT_EQ(u16(at + 2), rows[i].length);
        EXPECT_EQ(u16(at + 4), rows[i].flags);
        EXPECT_EQ(u32(at + 6), static_cast<uint32_t>(rows[i].unique)) << i;
        EXPECT_EQ(answer[at + 10], rows[i].type);
    }
    EXPECT_EQ(answer[16 + 48], 0xEE); // nothing past the answer
    // Too short: as much as fits, and 22.
    std::memset(answer, 0xEE, sizeof answer);
    Answer s = rm_call(pb, kOpStat, answer, 20, key, 0);
    EXPECT_EQ(s.status, 22);
    EXPECT_EQ(s.length, 20);
    EXPECT_EQ(u16(16), 1);       // the first segment's position, cut after 4 bytes
    EXPECT_EQ(answer[20], 0xEE); // nothing past the buffer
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

// The statements built for a file grow with its keys: a file of the most
// keys is created, written and read on every key, and Stat counts them all.
TEST(RecordManager, AFileOfTheMostKeysWorksOnEveryKey) {
    TempDir d;
    std::string path = d.file("keys.dat");
    constexpr int kKeys = 24;
    // Key k: the 2-byte signed integer at byte 2k, duplicates, modifiable.
    std::vector<Segment> segments;
    for (int k = 0; k < kKeys; ++k) {
        segments.push_back({static_cast<uint16_t>(1 + 2 * k), 2, 0x0100 | 0x0001 | 0x0002, 1});
    }
    ASSERT_EQ(rm_create(path, make_spec(2 * kKeys, kKeys, segments)), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t key[255];
    // Record r holds r + k on key k; records 1 and 2 share key 23's value.
    auto record_of_number = [](int r) {
        std::vector<uint8_t> bytes(2 * kKeys, 0);
        for (int k = 0; k < kKeys; ++k) bytes[2 * k] = static_cast<uint8_t>(k == kKeys - 1 ? 1 : r + k);
        return bytes;
    };
    for (int r = 1; r <= 3; ++r) {
        std::vector<uint8_t> bytes = record_of_number(r);
        ASSERT_EQ(rm_call(pb, kOpInsert, bytes.data(), 2 * kKeys, key, 0).status, 0) << r;
    }
    std::vector<uint8_t> back(2 * kKeys);
    for (int k = 0; k < kKeys; ++k) {
        ASSERT_EQ(rm_call(pb, kOpGetLast, back.data(), 2 * kKeys, key, static_cast<uint8_t>(k)).status, 0)
            << k;
        EXPECT_EQ(back[2 * k], k == kKeys - 1 ? 1 : 3 + k) << k;
    }
    // The last record read (key 23's last duplicate, record 3) changes and goes.
    back[0] = 100;
    ASSERT_EQ(rm_call(pb, kOpUpdate, back.data(), 2 * kKeys, key, kKeys - 1).status, 0);
    ASSERT_EQ(rm_call(pb, kOpDelete, back.data(), 2 * kKeys, key, kKeys - 1).status, 0);
    uint8_t answer[16 + 16 * kKeys];
    ASSERT_EQ(rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status, 0);
    auto u32 = [&answer](int at) {
        return static_cast<uint32_t>(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 |
                                     answer[at + 3] << 24);
    };
    EXPECT_EQ(u32(6), 2u);
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(u32(16 + 16 * k + 6), k == kKeys - 1 ? 1u : 2u) << k;
}

TEST(RecordManager, CreateValidatesTheSpecification) {
    TempDir d;
    struct Row {
        const char* what;
        std::vector<uint8_t> spec;
        int16_t status;
    };
    std::vector<uint8_t> short_spec = make_spec(10, 1, {{1, 2, 0}});
    short_spec.resize(20);
    std::vector<uint8_t> bad_collating = make_spec(10, 1, {{1, 2, 0x0020}}, 0, 512, 1);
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
        EXPECT_EQ(rm_create(d.file("c" + std::to_string(++n) + ".dat"), row.spec), row.status)
            << row.what;
    }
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
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}}), 0xFF), 59);
    // A log left beside the old file is not replayed into the new one.
    support::write_file(path + "-wal", std::string(4096, 'w'));
    EXPECT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}}), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    ASSERT_EQ(rm_open(pb, path), 0);
    EXPECT_EQ(rm_call(pb, kOpStepFirst, r, 4, key, 0).status, 9);
    EXPECT_EQ(rm_create(d.file("nodir/y.dat"), make_spec(4, 1, {{1, 4, 0}})), 25);
    EXPECT_EQ(rm_create("", make_spec(4, 1, {{1, 4, 0}})), 11);
}

TEST(RecordManager, FilesAreSqliteDatabasesWithAReadableLayout) {
    TempDir d;
    std::string path = d.file("look.dat");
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
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT f.record_length, f.page_size, s.position, s.length, "
                                 "s.flags, r.position, r.data, r.k0, f.format FROM "
                                 "file_specification f, key_segments s, records r",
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
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(q, 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 6), "abcdef");
    EXPECT_EQ(std::vector<uint8_t>(data + 6, data + 14), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(q, 7)), 4), "ABCD");
    EXPECT_EQ(sqlite3_column_int(q, 8), 2);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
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
        {"a format to come", "UPDATE file_specification SET format = 3"},
        {"switched to a write-ahead log", "PRAGMA journal_mode = WAL"},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        std::string path = d.file("f" + std::to_string(++n) + ".dat");
        ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 0);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr), SQLITE_OK) << row.what;
        sqlite3_close(db);
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, path), 30) << row.what;
        EXPECT_EQ(rm_open(pb, path, 0xFE), 30) << row.what;
    }
}

TEST(RecordManager, LongWalksStayInOrderBothWaysOnEveryPath) {
    TempDir d;
    std::string path = d.file("long.dat");
    // Key 0: unsigned 4-byte number, descending; the records go in ascending.
    ASSERT_EQ(rm_create(path, make_spec(8, 1, {{1, 4, 0x0140, 14}})), 0);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path, 0xFF), 0);
    uint8_t key[255];
    constexpr uint32_t kCount = 9000;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint8_t r[8] = {};
        std::memcpy(r, &i, 4);
        ASSERT_EQ(rm_call(pb, kOpInsert, r, 8, key, 0).status, 0);
    }
    struct Row {
        uint16_t first, next;
        uint8_t key_number;
        bool ascending;
    };
    const Row rows[] = {{kOpStepFirst, kOpStepNext, 0, true},
                        {kOpStepLast, kOpStepPrevious, 0, false},
                        {kOpGetFirst, kOpGetNext, 0, false},
                        {kOpGetLast, kOpGetPrevious, 0, true}};
    for (const Row& row : rows) {
        uint32_t seen = 0;
        bool in_order = true;
        uint8_t r[8];
        for (Answer a = rm_call(pb, row.first, r, 8, key, row.key_number); a.status == 0;
             a = rm_call(pb, row.next, r, 8, key, row.key_number)) {
            uint32_t value;
            std::memcpy(&value, r, 4);
            in_order = in_order && value == (row.ascending ? seen : kCount - 1 - seen);
            ++seen;
        }
        EXPECT_EQ(seen, kCount) << row.first;
        EXPECT_TRUE(in_order) << row.first;
    }
}

TEST(RecordManager, AProgramEndingWithFilesOpenLeavesOnlyTheRecordFile) {
    TempDir d;
    std::string path = d.file("left.dat");
    ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 0);
    // clang-format off
    auto insert_and_exit = [&path] {
        uint8_t pb[128] = {};
        uint8_t key[255];
        uint8_t r[4];
        std::memcpy(r, "kept", 4);
        int16_t status = rm_open(pb, path);
        if (status == 0) status = rm_call(pb, kOpInsert, r, 4, key, 0).status;
        std::exit(status);  // no Close
    };
    // clang-format on
    EXPECT_EXIT(insert_and_exit(), ::testing::ExitedWithCode(0), "");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"left.dat"});
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path, 0xFE), 0);
    uint8_t r[4];
    uint8_t key[255];
    ASSERT_EQ(rm_call(pb, kOpStepFirst, r, 4, key, 0).status, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 4), "kept");
}

// Names in the folder of `path`, sorted.
std::vector<std::string> folder_names(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecordManager, OnlyTheRecordFileStaysBesideItExceptAnExclusiveWritersJournal) {
    TempDir d;
    std::string path = d.file("side.dat");
    ASSERT_EQ(rm_create(path, make_spec(4, 1, {{1, 4, 0}})), 0);
    const std::vector<std::string> alone{"side.dat"};
    uint8_t key[255];
    uint8_t r[4];
    char next = 'a';
    {
        uint8_t pb[128] = {};
        std::memset(r, next++, sizeof r);
        ASSERT_EQ(rm_open(pb, path), 0);
        ASSERT_EQ(rm_call(pb, kOpInsert, r, 4, key, 0).status, 0);
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }
    struct Row {
        const char* what;
        uint8_t mode;
        bool writes;
        std::vector<std::string> while_open; // after the call, before Close
    };
    // clang-format off
    const Row rows[] = {
        {"read-only open", 0xFE, false, alone},
        {"normal open, a read", 0, false, alone},
        {"normal open, a write", 0, true, alone},
        {"accelerated open, a write", 0xFF, true, alone},
        // An exclusive open keeps its journal (emptied) until it closes.
        {"exclusive open, a write", 0xFC, true, {"side.dat", "side.dat-journal"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        uint8_t pb[128] = {};
        ASSERT_EQ(rm_open(pb, path, row.mode), 0) << row.what;
        if (row.writes) {
            std::memset(r, next++, sizeof r);
            ASSERT_EQ(rm_call(pb, kOpInsert, r, 4, key, 0).status, 0) << row.what;
        }
        ASSERT_EQ(rm_call(pb, kOpStepFirst, r, 4, key, 0).status, 0) << row.what;
        EXPECT_EQ(folder_names(path), row.while_open) << row.what;
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0) << row.what;
        EXPECT_EQ(folder_names(path), alone) << row.what;
    }
}

TEST(RecordManager, InstalledAtInterrupt7BUnlessSwitchedOff) {
    const char* setting = std::getenv("DOS_RECORD_MANAGER");
    FarAddress vector = dos_get_interrupt_vector(kRecordManagerInterrupt);
    if (setting != nullptr && std::string(setting) == "off") {
        EXPECT_EQ(vector.offset, 0);
        EXPECT_EQ(vector.segment, 0);
    } else {
        EXPECT_EQ(vector.offset, kRecordManagerVectorOffset);
        // Run this same test again with the record manager switched off.
        support::ChildOptions options;
        options.environment["DOS_RECORD_MANAGER"] = "off";
        EXPECT_EQ(support::run_child("/proc/" + std::to_string(getpid()) + "/exe",
                                     {"--gtest_filter=RecordManager.InstalledAtInterrupt7BUnlessSwitchedOff"},
                                     options)
                      .status,
                  0);
    }
}

} // namespace
