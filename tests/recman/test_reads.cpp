// The record manager's reads through interrupt 7Bh: walks in physical and
// key order both ways, the gets and the currency they leave, Get Position and
// Get Direct, key-only gets, what a read delivers into the buffers offered,
// Stat's answer, and walks beside other writers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "people_file.h"

namespace {

TEST_F(Engine, StepsWalkInPhysicalOrderBothWays) {
    EXPECT_EQ(walk(kOpStepFirst, kOpStepNext, 0),
              (std::vector<std::string>{"carol", "Alice", "bob", "dave", "Eve", "frank"}));
    EXPECT_EQ(op(kOpStepNext).status, 9); // stays at the end
    // The refused steps left frank as the current record, so one step back gives Eve, the record
    // before it, and not frank again.
    EXPECT_EQ(op(kOpStepPrevious).status, 0);
    EXPECT_EQ(name_of(record), "Eve");
    EXPECT_EQ(walk(kOpStepLast, kOpStepPrevious, 0),
              (std::vector<std::string>{"frank", "Eve", "dave", "bob", "Alice", "carol"}));
    EXPECT_EQ(op(kOpStepPrevious).status, 9); // stays at the start
    // The same holds at the start: carol is still current after the refusals, so the next record
    // is Alice.
    EXPECT_EQ(op(kOpStepNext).status, 0);
    EXPECT_EQ(name_of(record), "Alice");
}

TEST_F(Engine, StepNextAfterOpenGivesTheFirstRecordAndStepPreviousTheEnd) {
    uint8_t other[128] = {};
    ASSERT_EQ(rm_open(other, path), 0);
    // A block just opened has no current record. The refusal here must not count as a position
    // either, because the Step Next that follows still has to give the first record.
    EXPECT_EQ(rm_call(other, kOpStepPrevious, record, kLength, key, 0).status, 9);
    Answer a = rm_call(other, kOpStepNext, record, kLength, key, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.length, kLength);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, GetsReturnTheKeyValueWithinTheKeyLength) {
    // The fill differs from the 0xFF bytes of the highest code in key 2, so a byte the get wrote
    // can be told from one it left alone.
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

// Several records may share a group, and the direction of the get decides which one answers. Group
// 5 holds both carol and Eve: coming from below, equal or greater-or-equal gives carol, the older,
// while less-or-equal gives Eve, the newer. The strict forms pass over the whole group: less than
// 5 lands on frank in group 0, and greater than 5 finds nothing and answers 9.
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
        // The group goes into the key buffer low byte first. Minus 300 is 0xFED4 as 16 bits, so
        // the bytes are 0xD4 and 0xFE. Every row sets both again because a successful get writes
        // the key it found over them.
        key[0] = static_cast<uint8_t>(row.group);
        key[1] = static_cast<uint8_t>(static_cast<uint16_t>(row.group) >> 8);
        Answer a = op(row.operation, 1);
        EXPECT_EQ(a.status, row.status) << row.operation << " " << row.group;
        // Rows that expect a failure have no name to compare, and the buffer may still hold the
        // record of an earlier row.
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

// A get by key ties the block to that key's order, and Get Next on another key answers 7. Get
// Direct is the way across: it reaches a record by its physical position and makes the key number
// it was called with the new path.
TEST_F(Engine, GetPositionThenGetDirectChangesTheKeyPath) {
    ASSERT_EQ(get_equal_name("frank").status, 0);
    uint8_t position[4] = {};
    Answer p = rm_call(pb, kOpGetPosition, position, 4, nullptr, 0);
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.length, 4);
    EXPECT_EQ(position[0], 6);              // the sixth record inserted
    EXPECT_EQ(op(kOpGetNext, 1).status, 7); // the path is still key 0

    // Get Direct reads the position from the first four bytes of the data buffer and then delivers
    // the record over them. The position is therefore kept in its own array and copied in again
    // before the second call.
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
    // Positions 0, 99 and the highest value belong to no record and answer 43. The last row names
    // an existing record, but three bytes cannot hold a four-byte position, so it answers 22.
    const Row rows[] = {{0, kLength, 43}, {99, kLength, 43}, {0xFFFFFFFFu, kLength, 43}, {2, 3, 22}};
    for (const Row& row : rows) {
        for (int i = 0; i < 4; ++i) record[i] = static_cast<uint8_t>(row.position >> (8 * i));
        EXPECT_EQ(rm_call(pb, kOpGetDirect, record, row.length, key, 0).status, row.status)
            << row.position;
    }
    // Cut to the buffer: 22, the part delivered, currency set.
    std::memset(record, 0xEE, sizeof record);
    record[0] = 2, record[1] = record[2] = record[3] = 0;
    // Eight bytes are enough for the position going in but not for the whole record coming out.
    // Alice's five letters still fit in the part delivered.
    Answer a = rm_call(pb, kOpGetDirect, record, 8, key, 0);
    EXPECT_EQ(a.status, 22);
    EXPECT_EQ(a.length, 8);
    EXPECT_EQ(name_of(record), "Alice");
    EXPECT_EQ(record[8], 0xEE); // nothing past the buffer
    // Get Next works only if the cut read made Alice current on key 0; bob follows her in name
    // order.
    EXPECT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "bob");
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
    // Delete acts on the current record, and a key-only get leaves none to act on, hence 8. The
    // place in the key order is kept all the same: the Get Next below goes on from bob to carol.
    EXPECT_EQ(rm_call(pb, kOpDelete, nullptr, 0, nullptr, 0).status, 8);
    ASSERT_EQ(op(kOpGetNext, 0).status, 0);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, ReadsCutTheRecordToTheOfferedLength) {
    std::memset(record, 0x77, sizeof record);
    Answer a = rm_call(pb, kOpStepFirst, record, 5, key, 0);
    EXPECT_EQ(a.status, 22);
    EXPECT_EQ(a.length, 5);
    // Only the first five characters are compared, since the bytes after them are still the fill.
    EXPECT_EQ(name_of(record).substr(0, 5), "carol");
    EXPECT_EQ(record[5], 0x77);
    // Nothing offered: nothing written.
    EXPECT_EQ(rm_call(pb, kOpStepNext, nullptr, kLength, key, 0).status, 22);
}

TEST_F(Engine, WritesBetweenTheStepsOfAWalkAreSeen) {
    // Another position block on the same file writes in the middle of a walk.
    uint8_t other[128] = {};
    ASSERT_EQ(rm_open(other, path), 0);
    ASSERT_EQ(op(kOpStepFirst).status, 0);
    ASSERT_EQ(op(kOpStepNext).status, 0); // Alice
    std::vector<uint8_t> r = record_of({"zoe", 1, 1});
    ASSERT_EQ(rm_call(other, kOpInsert, r.data(), kLength, key, 0).status, 0);
    // The name is the record's first field, so the record itself can serve as the key buffer. This
    // get makes zoe current in the other block, which the delete needs as it is given no key or
    // data.
    ASSERT_EQ(rm_call(other, kOpGetEqual, record, kLength, r.data(), 0).status, 0);
    ASSERT_EQ(rm_call(other, kOpDelete, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(rm_call(other, kOpInsert, r.data(), kLength, key, 0).status, 0);
    std::vector<std::string> rest;
    // The walk goes on from Alice, whose place is kept in its own block, although the other block
    // has since read into the same record buffer. The deleted zoe must not show, and the one
    // inserted again must come once, at the end.
    for (Answer a = op(kOpStepNext); a.status == 0; a = op(kOpStepNext)) rest.push_back(name_of(record));
    EXPECT_EQ(rest, (std::vector<std::string>{"bob", "dave", "Eve", "frank", "zoe"}));
}

TEST_F(Engine, AWalkHeldOpenDoesNotBlockAnotherProgramsWrite) {
    // The insert runs in a child process, which opens its own position block and passes its status
    // out as the exit code, so 0 means that both the open and the insert succeeded.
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
    // The answer is 16 bytes for the file and 16 for each of the three key segments, 64 in all.
    ASSERT_EQ(a.length, 16 + 3 * 16);
    // The buffer is captured by reference, so the same reader also serves the shorter answer
    // further down.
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
    // Positions count from 1 and the keys lie side by side: 1 plus 12 is 13, and 13 plus 2 is 15.
    // Six records give only five distinct codes because bob and frank share code 1.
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
    // Twenty bytes hold the file's 16 and the first four of the first segment: its position and
    // its length.
    Answer s = rm_call(pb, kOpStat, answer, 20, key, 0);
    EXPECT_EQ(s.status, 22);
    EXPECT_EQ(s.length, 20);
    EXPECT_EQ(u16(16), 1);       // the first segment's position, cut after 4 bytes
    EXPECT_EQ(answer[20], 0xEE); // nothing past the buffer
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
        // Numbers above 255 make the key's type matter. On a little-endian machine 256 is stored
        // as 0, 1, 0, 0, and would sort before 1 if the bytes were simply compared in turn.
        std::memcpy(r, &i, 4);
        ASSERT_EQ(rm_call(pb, kOpInsert, r, 8, key, 0).status, 0);
    }
    struct Row {
        uint16_t first, next;
        uint8_t key_number;
        bool ascending;
    };
    // The key is descending, so Get First starts at 8999, the last record inserted, and the key
    // walks run opposite to the physical ones.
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
            // The flag stays false after the first wrong value, so a broken walk gives one failure
            // and not thousands. Descending, the third record, with seen at 2, must be 8997.
            in_order = in_order && value == (row.ascending ? seen : kCount - 1 - seen);
            ++seen;
        }
        // The order check alone would pass a walk that stopped early or never began; the count
        // rules that out.
        EXPECT_EQ(seen, kCount) << row.first;
        EXPECT_TRUE(in_order) << row.first;
    }
}

} // namespace
