// Files that are not record files, or are damaged, and position blocks that
// are not ours: every call answers a status and nothing crashes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/file_check.h"
#include "support/files.h"
#include "support/older_formats.h"

namespace {

constexpr uint16_t kLength = 40;

// A record file with a few hundred records on two keys.
std::string make_file(const TempDir& dir, const std::string& name, int records) {
    std::string path = dir.file(name);
    EXPECT_EQ(rm_create(path, make_spec(kLength, 2, {{1, 8, 0}, {9, 4, 0x0101, 1}})), 0);
    uint8_t pb[128] = {};
    EXPECT_EQ(rm_open(pb, path, 0xFF), 0);
    uint8_t key[255];
    for (int i = 0; i < records; ++i) {
        uint8_t r[kLength] = {};
        char id[16];
        std::snprintf(id, sizeof id, "r%07d", i);
        std::memcpy(r, id, 8);
        r[8] = static_cast<uint8_t>(i % 7);
        std::memset(r + 12, 'x', kLength - 12);
        EXPECT_EQ(rm_call(pb, kOpInsert, r, kLength, key, 0).status, 0);
    }
    EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    return path;
}

// Runs every read of a walk on an open file; each answer must be a status
// of the record manager (0, 9, 2 ...), never a crash.
void walk_everything(uint8_t* pb) {
    uint8_t r[kLength];
    uint8_t key[255] = {};
    for (uint16_t op : {kOpStepFirst, kOpGetFirst, kOpStepLast, kOpGetLast}) {
        Answer a = rm_call(pb, op, r, kLength, key, 0);
        uint16_t next = op == kOpStepFirst  ? kOpStepNext
                        : op == kOpStepLast ? kOpStepPrevious
                        : op == kOpGetFirst ? kOpGetNext
                                            : kOpGetPrevious;
        for (int i = 0; a.status == 0 && i < 10000; ++i) a = rm_call(pb, next, r, kLength, key, 0);
        EXPECT_TRUE(a.status == 9 || a.status == 2) << a.status;
    }
    uint8_t stat[665];
    Answer s = rm_call(pb, kOpStat, stat, sizeof stat, key, 0);
    EXPECT_TRUE(s.status == 0 || s.status == 2) << s.status;
}

TEST(DamagedFiles, FilesThatAreNotRecordFilesAnswer30) {
    TempDir dir;
    std::string other = dir.file("other.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE records (position INTEGER PRIMARY KEY, data BLOB)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    support::write_file(dir.file("noise.dat"), noise);
    support::write_file(dir.file("empty.dat"), "");
    support::write_file(dir.file("text.dat"), "USERID,CLASS\r\nBOB,DEMO\r\n");
    for (const char* name : {"other.db", "noise.dat", "empty.dat", "text.dat"}) {
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, dir.file(name)), 30) << name;
        EXPECT_EQ(rm_call(pb, kOpStepFirst, nullptr, 0, nullptr, 0).status, 3) << name;
    }
}

TEST(DamagedFiles, OurSpecificationTamperedWithAnswers2) {
    TempDir dir;
    struct Row {
        const char* what;
        const char* sql;
    };
    // clang-format off
    const Row rows[] = {
        {"page size out of range", "UPDATE file_specification SET page_size = 100"},
        {"second specification row", "INSERT INTO file_specification SELECT * FROM file_specification"},
        {"segment past the record", "UPDATE key_segments SET position = 400 WHERE segment = 1"},
        {"records table gone", "DROP TABLE records"},
        {"key count disagrees", "UPDATE file_specification SET key_count = 1"},
        {"statistics table gone", "DROP TABLE statistics"},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        std::string path = make_file(dir, "t" + std::to_string(++n) + ".dat", 3);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr), SQLITE_OK) << row.what;
        sqlite3_close(db);
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, path), 2) << row.what;
    }
}

// Stat reads the counts the file keeps: counts that no write of ours leaves
// are a damaged file, and a write that finds no single statistics row to
// change stores nothing.
TEST(DamagedFiles, StatisticsTamperedWithAnswer2) {
    TempDir dir;
    struct Row {
        const char* what;
        const char* sql;
        int16_t insert_status;
    };
    // clang-format off
    const Row rows[] = {
        {"statistics row gone", "DELETE FROM statistics", 2},
        {"second statistics row", "INSERT INTO statistics SELECT * FROM statistics", 2},
        {"negative count", "UPDATE statistics SET records = -5", 0},
        {"count past 32 bits", "UPDATE statistics SET u1 = 4294967296", 0},
        {"count not a number", "UPDATE statistics SET u0 = 'many'", 0},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        std::string path = make_file(dir, "s" + std::to_string(++n) + ".dat", 3);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr), SQLITE_OK) << row.what;
        sqlite3_close(db);
        uint8_t pb[128] = {};
        ASSERT_EQ(rm_open(pb, path), 0) << row.what;
        uint8_t stat[665];
        uint8_t key[255];
        EXPECT_EQ(rm_call(pb, kOpStat, stat, sizeof stat, key, 0).status, 2) << row.what;
        uint8_t r[kLength] = {'n', 'e', 'w'};
        EXPECT_EQ(rm_call(pb, kOpInsert, r, kLength, key, 0).status, row.insert_status)
            << row.what;
        int records = 0;
        for (Answer a = rm_call(pb, kOpStepFirst, r, kLength, key, 0); a.status == 0;
             a = rm_call(pb, kOpStepNext, r, kLength, key, 0)) {
            ++records;
        }
        EXPECT_EQ(records, row.insert_status == 0 ? 4 : 3) << row.what;
    }
}

// The whole-file check counts what the statistics say: one line for each
// figure that disagrees, none for a file every write kept.
TEST(DamagedFiles, CheckTellsStatisticsThatDisagreeWithTheRecords) {
    TempDir dir;
    struct Row {
        const char* what;
        const char* sql; // null: the file as the writes left it
        std::vector<std::string> lines;
    };
    // clang-format off
    const Row rows[] = {
        {"as written", nullptr, {}},
        {"one class too many", "UPDATE statistics SET u1 = u1 + 1",
         {"key 1: 8 distinct values stored, 7 counted"}},
        {"records and ids off", "UPDATE statistics SET records = 3, u0 = 30",
         {"statistics: 3 records stored, 20 counted", "key 0: 30 distinct values stored, 20 counted"}},
        {"row gone", "DELETE FROM statistics", {"statistics: not one row of counts in range"}},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        std::string path = make_file(dir, "c" + std::to_string(++n) + ".dat", 20);
        if (row.sql != nullptr) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, row.sql, nullptr, nullptr, nullptr), SQLITE_OK) << row.what;
            sqlite3_close(db);
        }
        std::vector<std::string> lines;
        CheckSummary summary = check_record_file(
            path.c_str(),
            [](const char* line, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(line);
            },
            &lines);
        EXPECT_TRUE(summary.readable) << row.what;
        EXPECT_EQ(summary.records, 20) << row.what;
        EXPECT_EQ(lines, row.lines) << row.what;
    }
}

// Key entries changed with SQLite's own writes: the check tells each at its
// place. Record i (from 0) lies at position i + 1: key 0 (unique) its id
// "r%07d", key 1 (duplicates) its group i % 7. A file of format 3 keeps its
// entries in the records row (and the row's index): the check reads them
// there.
TEST(DamagedFiles, CheckTellsKeyAndIndexEntriesThatDisagreeWithTheRecords) {
    TempDir dir;
    struct Row {
        const char* what;
        int format;
        std::vector<std::string> steps;
        std::vector<std::string> lines;
    };
    // clang-format off
    const Row rows[] = {
        {"a key 0 entry as long as the record's, other bytes", 4,
         {"UPDATE key0 SET k = CAST('r000004z' AS BLOB) WHERE position = 5"},
         {"position 5: key 0 entry does not match the record"}},
        {"a key 1 entry of another group", 4,
         {"UPDATE key1 SET k = (SELECT k FROM key1 WHERE position = 4) WHERE position = 3"},
         {"position 3: key 1 entry does not match the record"}},
        {"a key 1 entry with another sequence than its record's row", 4,
         {"UPDATE key1 SET s = s + 100000 WHERE position = 3"},
         {"position 3: key 1 entry does not match the record"}},
        {"a record's row without its key 1 sequence", 4,
         {"UPDATE records SET s1 = NULL WHERE position = 4"},
         {"position 4: key 1 has no sequence in the record's row",
          "position 4: key 1 entry does not match the record"}},
        {"an extra key 0 entry, for no record", 4,
         {"INSERT INTO key0 VALUES (CAST('r9' AS BLOB), 999, 999)"},
         {"key 0: an entry points at position 999, which holds no record",
          "key 0: the table holds 21 entries, the records 20",
          "key 0: 20 distinct values stored, 21 counted"}},
        {"a second key 1 entry of a record, of another group", 4,
         {"INSERT INTO key1 SELECT (SELECT k FROM key1 WHERE position = 2), s, position "
          "FROM key1 WHERE position = 8"},
         {"key 1: an entry points at position 8, whose record holds another entry",
          "key 1: the table holds 21 entries, the records 20"}},
        {"a record's key 1 entry gone", 4,
         {"DELETE FROM key1 WHERE position = 8"},
         {"position 8: key 1 has no entry",
          "key 1: the table holds 19 entries, the records 20"}},
        {"format 3: a key 0 entry in the row, other bytes", 3,
         {"UPDATE records SET k0 = CAST('r000004z' AS BLOB) WHERE position = 5"},
         {"position 5: key 0 entry does not match the record"}},
        {"format 3: a record's key 1 entry gone from the row", 3,
         {"UPDATE records SET k1 = NULL WHERE position = 8"},
         {"position 8: key 1 has no entry",
          "key 1: the index holds 19 entries, the records 20"}},
    };
    // clang-format on
    int n = 0;
    for (const Row& row : rows) {
        std::string path = make_file(dir, "i" + std::to_string(++n) + ".dat", 20);
        if (row.format != 4) {
            ASSERT_TRUE(support::make_older_format(path, row.format)) << row.what;
        }
        for (const std::string& step : row.steps) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, step.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << row.what << ": " << step << ": " << sqlite3_errmsg(db);
            EXPECT_GT(sqlite3_total_changes(db), 0) << row.what << ": " << step;
            sqlite3_close(db);
        }
        std::vector<std::string> lines;
        CheckSummary summary = check_record_file(
            path.c_str(),
            [](const char* line, void* context) {
                static_cast<std::vector<std::string>*>(context)->push_back(line);
            },
            &lines);
        EXPECT_TRUE(summary.readable) << row.what;
        EXPECT_EQ(summary.records, 20) << row.what;
        EXPECT_EQ(summary.format, row.format) << row.what;
        EXPECT_EQ(summary.problems, static_cast<long>(lines.size())) << row.what;
        EXPECT_EQ(lines, row.lines) << row.what;
    }
}

// Open and Stat prepare only what they use; a column the other statements
// need that is gone answers 2 from the first call that needs them on.
TEST(DamagedFiles, AKeyColumnGoneAnswers2AtOpen) {
    // The schema is checked at Open: a file whose records table lost a key's
    // sequence column is damaged, before any call reads it.
    TempDir dir;
    std::string path = make_file(dir, "k.dat", 3);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE records RENAME COLUMN s1 TO gone", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    uint8_t pb[128] = {};
    EXPECT_EQ(rm_open(pb, path), 2);
    uint8_t stat[665];
    uint8_t key[255];
    EXPECT_EQ(rm_call(pb, kOpStat, stat, sizeof stat, key, 0).status, 3); // not open
}

TEST(DamagedFiles, TruncatedFilesAnswerStatusesNeverCrash) {
    TempDir dir;
    std::string path = make_file(dir, "full.dat", 800);
    auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 8192u);
    for (auto keep : {size / 2, size - 4096, std::uintmax_t{4096}, std::uintmax_t{100},
                      std::uintmax_t{50}}) {
        std::string cut = dir.file("cut" + std::to_string(keep) + ".dat");
        std::filesystem::copy_file(path, cut);
        std::filesystem::resize_file(cut, keep);
        uint8_t pb[128] = {};
        int16_t status = rm_open(pb, cut);
        EXPECT_TRUE(status == 2 || status == 30) << keep << " gave " << status;
        if (status == 0) walk_everything(pb);
    }
}

TEST(DamagedFiles, AFileEmptiedWhileOpenAnswersAStatusAndTheProgramGoesOn) {
    // Another program empties the file in place while it is open here, in
    // the middle of a walk (its mapped header page then lies past the end of
    // the file): the next calls answer a status, Close still works, and a
    // stray bus error elsewhere is no business of the record manager's.
    TempDir dir;
    std::string path = make_file(dir, "users.dat", 800);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t record[kLength];
    uint8_t key[255];
    ASSERT_EQ(rm_call(pb, kOpStepFirst, record, kLength, key, 0).status, 0);
    std::filesystem::resize_file(path, 0);
    int16_t status = 0;
    for (int i = 0; i < 3000 && status == 0; ++i) {
        status = rm_call(pb, kOpStepNext, record, kLength, key, 0).status;
    }
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 9) << "a walk of an emptied file ended as if it were whole";
    EXPECT_NE(rm_call(pb, kOpGetFirst, record, kLength, key, 0).status, 0);
    EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    uint8_t again[128] = {};
    EXPECT_NE(rm_open(again, path), 0);
    // A bus error outside every header still ends the program as it would
    // without the record manager (the default action, or a sanitizer's).
    EXPECT_DEATH(
        {
            std::string other = dir.file("other.bin");
            int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); // empty
            void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
            volatile const char* byte = static_cast<const char*>(map);
            (void)*byte;
            std::exit(0); // only when the read went on
        },
        "");
}

TEST(DamagedFiles, PagesOverwrittenWithNoiseAnswerStatuses) {
    TempDir dir;
    std::string path = make_file(dir, "full.dat", 800);
    auto size = std::filesystem::file_size(path);
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        std::string bad = dir.file("bad" + std::to_string(round) + ".dat");
        std::filesystem::copy_file(path, bad);
        {
            std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
            // Noise over one whole page, page 1 (the header) excepted.
            std::uintmax_t page = 1 + random() % (size / 4096 - 1);
            f.seekp(static_cast<std::streamoff>(page * 4096));
            for (int i = 0; i < 4096; ++i) f.put(static_cast<char>(random()));
        }
        uint8_t pb[128] = {};
        int16_t status = rm_open(pb, bad);
        EXPECT_TRUE(status == 0 || status == 2 || status == 30) << status;
        if (status == 0) walk_everything(pb);
    }
}

// ------------------------------------------- damage is reported, never delivered

// Every record of a sound file by its position.
using Records = std::map<uint32_t, std::vector<uint8_t>>;

// The position of the current record (Get Position).
uint32_t position_of(uint8_t* pb) {
    uint8_t at[4] = {};
    EXPECT_EQ(rm_call(pb, kOpGetPosition, at, sizeof at, nullptr, 0).status, 0);
    return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16 | at[3] << 24);
}

Records records_of(const std::string& path) {
    Records records;
    uint8_t pb[128] = {};
    EXPECT_EQ(rm_open(pb, path, 0xFE), 0);
    uint8_t r[kLength];
    for (Answer a = rm_call(pb, kOpStepFirst, r, kLength, nullptr, 0); a.status == 0;
         a = rm_call(pb, kOpStepNext, r, kLength, nullptr, 0)) {
        records[position_of(pb)] = std::vector<uint8_t>(r, r + kLength);
    }
    EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    return records;
}

// How one walk over a damaged file ended: the records it gave (each checked
// to be the sound file's record at its position) and its last status.
struct WalkEnd {
    std::size_t given;
    int16_t status;
};

WalkEnd walk_checked(uint8_t* pb, uint16_t first, uint16_t next, uint8_t key_number,
                     const Records& sound) {
    uint8_t r[kLength];
    uint8_t key[255] = {};
    std::size_t given = 0;
    Answer a = rm_call(pb, first, r, kLength, key, key_number);
    for (; a.status == 0 && given <= sound.size(); a = rm_call(pb, next, r, kLength, key, key_number)) {
        auto found = sound.find(position_of(pb));
        EXPECT_TRUE(found != sound.end() &&
                    std::equal(found->second.begin(), found->second.end(), r))
            << "a record that is not the file's own was delivered";
        ++given;
    }
    return {given, a.status};
}

// The walks every check runs: physical both ways, key 0 both ways, key 1.
struct WalkKind {
    const char* what;
    uint16_t first, next;
    uint8_t key;
};
// clang-format off
const WalkKind kWalks[] = {
    {"Step Next", kOpStepFirst, kOpStepNext, 0},
    {"Step Previous", kOpStepLast, kOpStepPrevious, 0},
    {"Get Next on key 0", kOpGetFirst, kOpGetNext, 0},
    {"Get Previous on key 0", kOpGetLast, kOpGetPrevious, 0},
    {"Get Next on key 1", kOpGetFirst, kOpGetNext, 1},
};
// clang-format on

// Where the bytes of record `i` (its data, then its 12-byte seal) lie in the
// file: the copy of its id that its own bytes follow.
std::size_t record_offset(const std::string& bytes, int i) {
    char id[16];
    std::snprintf(id, sizeof id, "r%07d", i);
    std::string data(id, 8);
    data += static_cast<char>(i % 7);
    data.append(3, '\0');
    data.append(kLength - 12, 'x');
    std::size_t at = bytes.find(data);
    EXPECT_NE(at, std::string::npos) << id;
    return at;
}

// Where record `i`'s entry on key 0 lies in that key's index: the copy of its
// id that is neither its data nor its row's key column (which follows the seal).
std::size_t index_entry_offset(const std::string& bytes, int i) {
    char id[16];
    std::snprintf(id, sizeof id, "r%07d", i);
    std::size_t data = record_offset(bytes, i);
    for (std::size_t at = bytes.find(id, 0, 8); at != std::string::npos;
         at = bytes.find(id, at + 1, 8)) {
        if (at != data && at != data + kLength + 12 && (at < data || at > data + 80)) return at;
    }
    ADD_FAILURE() << "no index entry for " << id;
    return 0;
}

std::string damaged_copy(const TempDir& dir, const std::string& sound, const std::string& name,
                         const std::function<void(std::string&)>& damage) {
    std::string bytes = support::read_file(sound);
    damage(bytes);
    std::string path = dir.file(name);
    support::write_file(path, bytes);
    return path;
}

TEST(DamagedFiles, FilesCutShortOrGrownAnswer2AtOpen) {
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 800);
    const std::string bytes = support::read_file(sound);
    const std::size_t size = bytes.size();
    ASSERT_EQ(size % 4096, 0u);
    struct Row {
        const char* what;
        std::size_t keep;  // bytes kept of the sound file
        std::size_t added; // zero bytes appended
        int16_t status;
    };
    // clang-format off
    const Row rows[] = {
        {"the last byte missing", size - 1, 0, 2},
        {"the last 91 bytes missing", size - 91, 0, 2},
        {"the last page missing", size - 4096, 0, 2},
        {"half of it", size / 2, 0, 2},
        {"the first page only", 4096, 0, 2},
        {"a byte more", size, 1, 2},
        {"a page of zeros more", size, 4096, 2},
        {"shorter than SQLite's header", 50, 0, 30},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string path = damaged_copy(dir, sound, "cut.dat", [&](std::string& b) {
            b.resize(row.keep);
            b.append(row.added, '\0');
        });
        uint8_t pb[128] = {};
        EXPECT_EQ(rm_open(pb, path), row.status) << row.what;
        std::filesystem::remove(path);
    }
}

TEST(DamagedFiles, AFlippedByteInARecordAnswers2ThereAndNothingElseChanges) {
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 800);
    const Records records = records_of(sound);
    const std::string bytes = support::read_file(sound);
    constexpr int kVictim = 400;
    const std::size_t at = record_offset(bytes, kVictim);
    struct Row {
        const char* what;
        std::size_t offset;
    };
    // clang-format off
    const Row rows[] = {
        {"its id (key 0)", at + 3},
        {"its class (key 1)", at + 8},
        {"its other bytes", at + 20},
        {"its change counter", at + kLength},
        {"its checksum", at + kLength + 9},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string path = damaged_copy(dir, sound, "flip.dat", [&](std::string& b) {
            b[row.offset] = static_cast<char>(b[row.offset] ^ 0x10);
        });
        uint8_t pb[128] = {};
        ASSERT_EQ(rm_open(pb, path), 0) << row.what;
        for (const WalkKind& walk : kWalks) {
            WalkEnd end = walk_checked(pb, walk.first, walk.next, walk.key, records);
            EXPECT_EQ(end.status, 2) << row.what << ", " << walk.what;
            EXPECT_LT(end.given, records.size()) << row.what << ", " << walk.what;
        }
        // Reached directly, it answers 2 too, and gives nothing.
        uint8_t r[kLength] = {};
        uint32_t position = 0;
        for (const auto& [p, record] : records) {
            if (std::memcmp(record.data() + 1, "0000400", 7) == 0) position = p;
        }
        std::memcpy(r, &position, 4);
        uint8_t key[255] = {};
        EXPECT_EQ(rm_call(pb, kOpGetDirect, r, kLength, key, 0xFF).status, 2) << row.what;
        EXPECT_EQ(std::count(r + 4, r + kLength, 0), kLength - 4) << row.what;
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        std::filesystem::remove(path);
    }
}

TEST(DamagedFiles, AFlippedKeyEntryAnswers2OnItsPathAndStepsReadEverything) {
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 800);
    const Records records = records_of(sound);
    const std::string bytes = support::read_file(sound);
    const std::size_t at = index_entry_offset(bytes, 400);
    std::string path = damaged_copy(dir, sound, "key.dat", [&](std::string& b) {
        b[at + 5] = static_cast<char>(b[at + 5] ^ 0x01);
    });
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    for (const WalkKind& walk : kWalks) {
        WalkEnd end = walk_checked(pb, walk.first, walk.next, walk.key, records);
        bool on_key_0 = walk.first == kOpGetFirst || walk.first == kOpGetLast ? walk.key == 0 : false;
        if (on_key_0) {
            EXPECT_EQ(end.status, 2) << walk.what;
        } else {
            EXPECT_EQ(end.status, 9) << walk.what;
            EXPECT_EQ(end.given, records.size()) << walk.what;
        }
    }
}

TEST(DamagedFiles, FlippedHeaderBytesAnswer2Or30OrChangeNothing) {
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 800);
    const Records records = records_of(sound);
    struct Row {
        const char* what;
        std::size_t offset;
        uint8_t mask;
        int16_t status; // 0: the file reads back exactly
    };
    // clang-format off
    const Row rows[] = {
        {"SQLite's mark", 3, 0x20, 30},
        {"the page size", 16, 0x01, 30},
        {"the journal mode (a write-ahead log)", 18, 0x03, 30},
        {"the change counter", 27, 0x01, 2},
        {"the page count", 31, 0x01, 2},
        {"the page count, high byte", 28, 0x40, 2},
        {"the application id", 70, 0x01, 30},
        {"the version the count is valid for", 95, 0x01, 2},
        {"the SQLite version that wrote it", 99, 0x01, 0},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::string path = damaged_copy(dir, sound, "head.dat", [&](std::string& b) {
            b[row.offset] = static_cast<char>(b[row.offset] ^ row.mask);
        });
        uint8_t pb[128] = {};
        int16_t status = rm_open(pb, path);
        EXPECT_EQ(status, row.status) << row.what;
        if (status == 0) {
            for (const WalkKind& walk : kWalks) {
                WalkEnd end = walk_checked(pb, walk.first, walk.next, walk.key, records);
                EXPECT_EQ(end.status, 9) << row.what << ", " << walk.what;
                EXPECT_EQ(end.given, records.size()) << row.what << ", " << walk.what;
            }
            ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        }
        std::filesystem::remove(path);
    }
}

TEST(DamagedFiles, EveryFlippedByteOfTheSchemaAnswers2OrReadsTheSame) {
    // Each byte of the statements sqlite_schema keeps for the file's tables
    // and indexes, flipped in three ways, one at a time: Open answers 2 (or
    // 30), or every walk and Stat read back exactly what the sound file
    // holds. Never an Open that answers 0 and reads as another file.
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 20);
    const Records records = records_of(sound);
    uint8_t sound_stat[665] = {};
    uint16_t sound_stat_length = 0;
    {
        uint8_t pb[128] = {};
        uint8_t key[255];
        ASSERT_EQ(rm_open(pb, sound), 0);
        Answer a = rm_call(pb, kOpStat, sound_stat, sizeof sound_stat, key, 0);
        ASSERT_EQ(a.status, 0);
        sound_stat_length = a.length;
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }
    // Where each statement lies in the file.
    const std::string bytes = support::read_file(sound);
    std::vector<std::pair<std::size_t, std::size_t>> statements; // offset, length
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(sound.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_schema WHERE sql IS NOT NULL", -1,
                                     &statement, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            std::size_t at = bytes.find(sql);
            ASSERT_NE(at, std::string::npos) << sql;
            statements.emplace_back(at, sql.size());
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    ASSERT_EQ(statements.size(), 10u); // 8 tables, 2 indexes
    int opened = 0;
    int flips = 0;
    for (const auto& [offset, length] : statements) {
        for (std::size_t at = offset; at < offset + length; ++at) {
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x04}, uint8_t{0x20}}) {
                ++flips;
                std::string path = damaged_copy(dir, sound, "schema.dat", [&](std::string& b) {
                    b[at] = static_cast<char>(b[at] ^ mask);
                });
                std::string where = "byte " + std::to_string(at) + " ^ " + std::to_string(mask) +
                                    " ('" + std::string(1, bytes[at]) + "')";
                uint8_t pb[128] = {};
                int16_t status = rm_open(pb, path);
                EXPECT_TRUE(status == 0 || status == 2 || status == 30) << where << ": " << status;
                if (status == 0) {
                    ++opened;
                    for (const WalkKind& walk : kWalks) {
                        WalkEnd end = walk_checked(pb, walk.first, walk.next, walk.key, records);
                        EXPECT_EQ(end.status, 9) << where << ", " << walk.what;
                        EXPECT_EQ(end.given, records.size()) << where << ", " << walk.what;
                    }
                    uint8_t stat[665] = {};
                    uint8_t key[255];
                    Answer a = rm_call(pb, kOpStat, stat, sizeof stat, key, 0);
                    EXPECT_EQ(a.status, 0) << where;
                    EXPECT_TRUE(a.length == sound_stat_length &&
                                std::memcmp(stat, sound_stat, sound_stat_length) == 0)
                        << where << ": Stat answers otherwise";
                    rm_call(pb, kOpClose, nullptr, 0, nullptr, 0);
                }
                std::filesystem::remove(path);
            }
        }
    }
    EXPECT_GT(flips, 1000);
    EXPECT_EQ(opened, 0) << "flips that opened (and read the same)";
}

TEST(DamagedFiles, RandomFlipsInRecordPagesNeverDeliverOtherBytes) {
    TempDir dir;
    std::string sound = make_file(dir, "sound.dat", 800);
    const Records records = records_of(sound);
    const std::string bytes = support::read_file(sound);
    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        std::string path = damaged_copy(dir, sound, "random.dat", [&](std::string& b) {
            // One to eight bytes anywhere after the first page.
            int flips = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < flips; ++i) {
                std::size_t at = 4096 + random() % (b.size() - 4096);
                b[at] = static_cast<char>(b[at] ^ (1 + random() % 255));
            }
        });
        uint8_t pb[128] = {};
        int16_t status = rm_open(pb, path);
        EXPECT_TRUE(status == 0 || status == 2 || status == 30) << round << ": " << status;
        if (status == 0) {
            for (const WalkKind& walk : kWalks) {
                WalkEnd end = walk_checked(pb, walk.first, walk.next, walk.key, records);
                EXPECT_TRUE(end.status == 9 || end.status == 2) << round << ", " << walk.what;
            }
            ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        }
        std::filesystem::remove(path);
    }
}

TEST(DamagedFiles, ForeignPositionBlocksAnswer3) {
    TempDir dir;
    std::string path = make_file(dir, "f.dat", 3);
    uint8_t pb[128] = {};
    ASSERT_EQ(rm_open(pb, path), 0);
    uint8_t copy[128];
    std::memcpy(copy, pb, 128);
    uint8_t r[kLength];
    uint8_t key[255];
    // A valid block works; altered slot or generation bytes do not.
    EXPECT_EQ(rm_call(copy, kOpStepFirst, r, kLength, key, 0).status, 0);
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i) {
        uint8_t garbage[128];
        std::memcpy(garbage, pb, 128);
        int at = 4 + static_cast<int>(random() % 8); // slot and generation
        garbage[at] = static_cast<uint8_t>(garbage[at] ^ (1 + random() % 255));
        EXPECT_EQ(rm_call(garbage, kOpStepFirst, r, kLength, key, 0).status, 3) << at;
        for (uint8_t& b : garbage) b = static_cast<uint8_t>(random());
        EXPECT_EQ(rm_call(garbage, kOpStepFirst, r, kLength, key, 0).status, 3);
    }
    // A block of a closed file stays dead even when its slot is reused.
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    uint8_t again[128] = {};
    ASSERT_EQ(rm_open(again, path), 0);
    EXPECT_EQ(rm_call(copy, kOpStepFirst, r, kLength, key, 0).status, 3);
    EXPECT_EQ(rm_call(again, kOpStepFirst, r, kLength, key, 0).status, 0);
}

} // namespace
