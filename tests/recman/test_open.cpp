// The record manager's Open and Close: the statuses of Open, DOS paths, the
// open modes, the file table's places, the statuses of misuse, the files a
// record file keeps beside it, and the engine's place at interrupt 7Bh.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "people_file.h"
#include "support/child_process.h"
#include "support/files.h"

namespace {

// Rows run independently: each opens into its own zeroed block, because a block that already holds
// an open file answers 85 whatever the path is, and that would hide the status under test. The
// fixture keeps `path` open through pb, which the exclusive row depends on.
TEST_F(Engine, OpenStatuses) {
    // Both of these exist on disk, so they get past the 12 given for a missing path and reach 30,
    // the answer for something that is not a record file.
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
    // Four characters without a zero, passed with a key length of 4: no terminator lies within the
    // bytes offered, so the name must be refused with 11, as the empty name is.
    char name[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(rm_call(block, kOpOpen, nullptr, 0, name, 0, 4).status, 11);
}

TEST_F(Engine, OpenTakesADosPath) {
    // Backslashes, and names in another case than on disk.
    std::string dos = path;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    // Ten is the length of PEOPLE.DAT, so just the file name changes case. The folders above it
    // keep their case and only have their slashes turned.
    dos.replace(dos.size() - 10, 10, "PEOPLE.DAT");
    uint8_t block[128] = {};
    ASSERT_EQ(rm_open(block, dos), 0);
    EXPECT_EQ(rm_call(block, kOpStepFirst, record, kLength, key, 0).status, 0);
    EXPECT_EQ(name_of(record), "carol");
}

TEST_F(Engine, OpenIntoAnOpenPositionBlockAnswers85AndTakesNothing) {
    // Standing on the first record gives the later Step Next something to prove: it answers Alice,
    // the second record, only if the refused opens left the place alone.
    ASSERT_EQ(op(kOpStepFirst).status, 0);
    // Far more refused opens than the file table has places.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(rm_open(pb, path), 85) << i;
    // The block keeps its file and its place in it.
    ASSERT_EQ(op(kOpStepNext).status, 0);
    EXPECT_EQ(name_of(record), "Alice");
    // Every other place of the 64 is still free.
    std::vector<std::array<uint8_t, 128>> others(63);
    // The vector value-initializes its arrays, so these blocks start zeroed. With pb they fill 63
    // + 1 = 64 places; if the refused opens had used up even one place, an open in this loop would
    // fail.
    for (auto& other : others) ASSERT_EQ(rm_open(other.data(), path), 0);
    uint8_t one_more[128] = {};
    // The 65th open finds the table full and answers 86, which differs from the 85 of a block or
    // file in use.
    EXPECT_EQ(rm_open(one_more, path), 86);
    for (auto& other : others) ASSERT_EQ(rm_call(other.data(), kOpClose, nullptr, 0, nullptr, 0).status, 0);
}

// First a read-only block next to the fixture's normal one, then an exclusive owner. Both earlier
// blocks must be closed before the exclusive open, which answers 85 while the file is open
// elsewhere.
TEST_F(Engine, ReadOnlyAndExclusiveModes) {
    uint8_t reader[128] = {};
    ASSERT_EQ(rm_open(reader, path, 0xFE), 0);
    std::vector<uint8_t> r = record_of({"zed", 1, 1});
    EXPECT_EQ(rm_call(reader, kOpInsert, r.data(), kLength, key, 0).status, 46);
    // The step gives the reader a current record. Without one, the Delete below could answer 8 for
    // having no place instead of 46 for the mode.
    ASSERT_EQ(rm_call(reader, kOpStepFirst, record, kLength, key, 0).status, 0);
    EXPECT_EQ(rm_call(reader, kOpDelete, nullptr, 0, nullptr, 0).status, 46);
    ASSERT_EQ(rm_call(reader, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

    uint8_t owner[128] = {};
    ASSERT_EQ(rm_open(owner, path, 0xFC), 0);
    uint8_t other[128] = {};
    EXPECT_EQ(rm_open(other, path, 0), 85);
    ASSERT_EQ(rm_call(owner, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    // The same block is used again after its refusal, and opening now succeeds, so the owner's
    // Close has given up its exclusive hold.
    EXPECT_EQ(rm_open(other, path, 0), 0);
}

TEST_F(Engine, StatusesOfMisuse) {
    // This block is opened and never positioned. The rows expecting 8 need that, so a row that
    // sets a place must not be put before them.
    uint8_t fresh[128] = {};
    ASSERT_EQ(rm_open(fresh, path), 0);
    uint8_t garbage[128];
    // A repeating pattern modulo 256 (11, 48, 85, ...) gives a block that was never filled by
    // Open, yet is not simply zero.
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
    // Close ends the block's use: a second Close, and then a step, are answered 3 just like the
    // garbage block.
    EXPECT_EQ(rm_call(fresh, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(rm_call(fresh, kOpClose, nullptr, 0, nullptr, 0).status, 3);
    EXPECT_EQ(rm_call(fresh, kOpStepFirst, record, kLength, key, 0).status, 3);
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
        // The status becomes the child's exit code, so a failed open or insert breaks the
        // expectation of exit code 0 instead of passing unnoticed.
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
    // Opened read-only, the check finds the record as the child left it and adds no write of its
    // own.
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
    // directory_iterator gives entries in no particular order, so the sort is what lets callers
    // compare against a fixed list.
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
    // Each insert takes the next letter ("aaaa", "bbbb", ...), because key 0 covers the whole
    // record and is unique: a repeated letter would answer 5.
    char next = 'a';
    {
        // One record is stored before the table runs, so the rows that only read have something
        // for Step First to find; on an empty file it answers 9.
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
        // A writer moves the file to the write-ahead log and back at Close.
        {"normal open, a write", 0, true, {"side.dat", "side.dat-shm", "side.dat-wal"}},
        {"accelerated open, a write", 0xFF, true, {"side.dat", "side.dat-shm", "side.dat-wal"}},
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
        // The listing is taken while the block is still open. Moving it after Close would hide the
        // files that live only as long as the open does.
        EXPECT_EQ(folder_names(path), row.while_open) << row.what;
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0) << row.what;
        // Back to the record file alone, which also gives the next row a clean folder to start
        // from.
        EXPECT_EQ(folder_names(path), alone) << row.what;
    }
}

// The test covers both settings by running itself: the normal run checks the installed vector,
// then starts a child with the variable set to off. The child takes the first branch, which starts
// nothing, so the recursion stops there.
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
        // On Linux this link names the running test program. The filter limits the child to this
        // one test, so its exit status 0 means that the switched-off branch passed.
        EXPECT_EQ(support::run_child("/proc/" + std::to_string(getpid()) + "/exe",
                                     {"--gtest_filter=RecordManager.InstalledAtInterrupt7BUnlessSwitchedOff"},
                                     options)
                      .status,
                  0);
    }
}

} // namespace
