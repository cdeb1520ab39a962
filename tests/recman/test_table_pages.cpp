// The records table read straight from its pages: the walk over a table's
// tree against SQLite's own order (gaps, every starting place, rows spilled
// into overflow pages, damaged pages and loops), a record's columns and the
// log's frames at their bounds, and a long physical walk of the record
// manager, which reads its batches that way, giving every record whole and
// answering 2 where a page is damaged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/table_pages.h"

namespace {

using Bytes = std::vector<uint8_t>;
using table_pages::LeafWalk;
using Step = LeafWalk::Step;

void run_sql(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
}

std::vector<int64_t> numbers(sqlite3* db, const std::string& sql) {
    std::vector<int64_t> out;
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) out.push_back(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    return out;
}

// Overwrites `bytes` at byte `at` of page `page` (of `page_size` bytes) of the file.
void patch_page(const std::string& path, long long page, int page_size, std::size_t at,
                const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp((page - 1) * page_size + static_cast<long long>(at));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A records table of 512-byte pages, several levels deep: positions with
// gaps, data of many lengths, every 97th row too long for its leaf.
class TablePages : public ::testing::Test {
protected:
    static constexpr int kPageSize = 512;
    static constexpr int kRows = 4000;
    TempDir dir;
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* lock = nullptr;

    // Row i's position, and the row at a position.
    static int64_t position_of(int i) { return 3 * int64_t{i} + 1 + (i > kRows / 2 ? 1000 : 0); }
    static int row_at(int64_t position) {
        return static_cast<int>(position > position_of(kRows / 2) ? (position - 1001) / 3
                                                                   : (position - 1) / 3);
    }

    void SetUp() override {
        path = dir.file("pages.db");
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        run_sql(db, "PRAGMA page_size = " + std::to_string(kPageSize));
        run_sql(db, "CREATE TABLE records (position INTEGER PRIMARY KEY, data BLOB NOT NULL)");
        run_sql(db, "BEGIN");
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2)", -1, &q, nullptr),
                  SQLITE_OK);
        for (int i = 0; i < kRows; ++i) {
            Bytes data(i % 97 == 50 ? 1500 : 1 + i % 60, static_cast<uint8_t>(i));
            sqlite3_bind_int64(q, 1, position_of(i));
            sqlite3_bind_blob(q, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
            sqlite3_reset(q);
        }
        sqlite3_finalize(q);
        run_sql(db, "COMMIT");
    }
    void TearDown() override {
        sqlite3_finalize(lock);
        sqlite3_close(db);
    }

    // Holds a read lock, as the walk's caller does, and gives the file's
    // handle and geometry.
    sqlite3_file* hold(table_pages::PageGeometry* g) {
        sqlite3_finalize(lock);
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT position FROM records", -1, &lock, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_step(lock), SQLITE_ROW);
        sqlite3_file* file = nullptr;
        EXPECT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
        uint8_t header[100];
        sqlite3_int64 bytes = 0;
        EXPECT_EQ(file->pMethods->xRead(file, header, sizeof header, 0), SQLITE_OK);
        EXPECT_EQ(file->pMethods->xFileSize(file, &bytes), SQLITE_OK);
        EXPECT_TRUE(table_pages::geometry_of(header, bytes, g));
        return file;
    }

    long long root() {
        int column = -1;
        long long r = table_pages::records_root(db, &column);
        EXPECT_EQ(column, 1);
        return r;
    }

    // The walk from after `after` to its end, starting again after each
    // spilled row as the record manager does: the rows' ids and the last step.
    std::vector<int64_t> walk_all(int64_t after, Step* last, std::vector<int64_t>* spilled) {
        table_pages::PageGeometry g;
        sqlite3_file* file = hold(&g);
        std::vector<int64_t> ids;
        long long top = root();
        for (;;) {
            LeafWalk walk(table_pages::PageReader(file, nullptr, g.page_size), g, 4 * kRows);
            Step step = walk.seek(top, after);
            table_pages::LeafCell cell;
            while (step == Step::kRow && (step = walk.next(&cell)) == Step::kRow) {
                uint64_t type = 0;
                const uint8_t* data = nullptr;
                uint64_t length = 0;
                EXPECT_TRUE(table_pages::record_column(cell.payload, cell.size, 1, &type, &data,
                                                       &length));
                // Each row's data as it was inserted: its length and its byte.
                int i = row_at(cell.rowid);
                EXPECT_EQ(length, static_cast<uint64_t>(1 + i % 60)) << cell.rowid;
                if (data != nullptr) {
                    EXPECT_EQ(data[0], static_cast<uint8_t>(i)) << cell.rowid;
                }
                ids.push_back(cell.rowid);
            }
            if (step != Step::kSpilled) {
                *last = step;
                return ids;
            }
            spilled->push_back(cell.rowid);
            after = cell.rowid;
        }
    }
};

TEST_F(TablePages, TheWalkGivesSQLitesRowsInOrderFromEveryPlace) {
    const std::vector<int64_t> all = numbers(db, "SELECT position FROM records ORDER BY position");
    const std::vector<int64_t> long_ones =
        numbers(db, "SELECT position FROM records WHERE length(data) > 400 ORDER BY position");
    ASSERT_GT(numbers(db, "SELECT max(depth) FROM (SELECT length(path) - length(replace(path, "
                          "'/', '')) AS depth FROM dbstat WHERE name = 'records')")[0],
              1);
    const int64_t last = all.back();
    const int64_t places[] = {std::numeric_limits<int64_t>::min(), 0, 1, 2, 4, 5, 3001, 3002,
                              4000, last - 1, last, last + 10};
    for (int64_t after : places) {
        SCOPED_TRACE(after);
        Step end = Step::kRow;
        std::vector<int64_t> spilled;
        std::vector<int64_t> ids = walk_all(after, &end, &spilled);
        EXPECT_EQ(end, Step::kEnd);
        std::vector<int64_t> expected;
        std::vector<int64_t> expected_spilled;
        for (int64_t id : all) {
            bool is_long = std::find(long_ones.begin(), long_ones.end(), id) != long_ones.end();
            if (id > after) (is_long ? expected_spilled : expected).push_back(id);
        }
        EXPECT_EQ(ids, expected);
        EXPECT_EQ(spilled, expected_spilled);
    }
    // From every other place, the ids alone.
    table_pages::PageGeometry g;
    sqlite3_file* file = hold(&g);
    for (int64_t after : places) {
        SCOPED_TRACE(after);
        LeafWalk walk(table_pages::PageReader(file, nullptr, g.page_size), g, 4 * kRows);
        ASSERT_EQ(walk.seek(root(), after), Step::kRow);
        table_pages::LeafCell cell;
        Step step = walk.next(&cell);
        auto first = std::upper_bound(all.begin(), all.end(), after);
        if (first == all.end()) {
            EXPECT_EQ(step, Step::kEnd);
            continue;
        }
        bool is_long = std::find(long_ones.begin(), long_ones.end(), *first) != long_ones.end();
        EXPECT_EQ(step, is_long ? Step::kSpilled : Step::kRow);
        EXPECT_EQ(cell.rowid, *first);
    }
}

TEST_F(TablePages, ADamagedPageOrALoopStopsTheWalkAsMalformed) {
    const std::vector<int64_t> leaves = numbers(
        db, "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' ORDER BY path");
    const std::vector<int64_t> interior = numbers(
        db, "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'internal' "
            "ORDER BY path");
    ASSERT_GT(leaves.size(), 10u);
    ASSERT_GT(interior.size(), 1u);
    const long long top = root();
    struct Case {
        const char* what;
        long long page;
        std::size_t at;
        Bytes bytes;
    };
    const long long middle = leaves[leaves.size() / 2];
    // clang-format off
    const Case cases[] = {
        {"a leaf of no known type", middle, 0, {0x00}},
        {"a leaf with more cells than room", middle, 3, {0x7F, 0xFF}},
        {"a cell pointer into the header", middle, 8, {0x00, 0x02}},
        {"a cell pointer past the page", middle, 8, {0x02, 0x00}},
        {"a child past the file", static_cast<long long>(interior.back()), 8, {0x7F, 0, 0, 0}},
        {"a child that is the root: a loop", static_cast<long long>(interior.back()), 8,
         {static_cast<uint8_t>(top >> 24), static_cast<uint8_t>(top >> 16),
          static_cast<uint8_t>(top >> 8), static_cast<uint8_t>(top)}},
    };
    // clang-format on
    sqlite3_close(db);
    db = nullptr;
    const std::string pristine = dir.file("pristine.db");
    std::filesystem::copy_file(path, pristine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
        patch_page(path, c.page, kPageSize, c.at, c.bytes);
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        Step end = Step::kRow;
        std::vector<int64_t> spilled;
        std::vector<int64_t> ids = walk_all(std::numeric_limits<int64_t>::min(), &end, &spilled);
        EXPECT_EQ(end, Step::kMalformed);
        EXPECT_LT(ids.size() + spilled.size(), static_cast<std::size_t>(kRows));
        sqlite3_finalize(lock);
        lock = nullptr;
        sqlite3_close(db);
        db = nullptr;
    }
}

// A record's header read against its payload, one case a row: the column
// found, the one the record lacks, and headers that do not hold together,
// lengths that add up past 2^64 back into the payload among them.
TEST(RecordColumn, AColumnIsFoundInsideItsPayloadOrNotAtAll) {
    // Type 13 + 2n: a text of n bytes; 12 + 2n: a blob; 0: null.
    Bytes wraps = {19};
    const uint64_t most = (uint64_t{1} << 63) - 7; // the most bytes a type gives
    for (uint64_t type : {12 + 2 * most + 1, 12 + 2 * (0 - (19 + most) + 3)}) {
        for (int i = 0; i < 8; ++i) {
            wraps.push_back(static_cast<uint8_t>(0x80 | ((type >> (8 + 7 * (7 - i))) & 0x7F)));
        }
        wraps.push_back(static_cast<uint8_t>(type));
    }
    wraps.resize(40, 'x');
    struct Case {
        const char* what;
        Bytes record;
        int column;
        bool holds;
        long offset; // of the column's value, -1 for none
        uint64_t bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"a blob after a null",               {3, 0, 16, 'a', 'b'},      1, true,  3,  2},
        {"the null itself",                   {3, 0, 16, 'a', 'b'},      0, true,  3,  0},
        {"a column the record lacks",         {3, 0, 16, 'a', 'b'},      2, true,  -1, 0},
        {"a value past the payload",          {3, 0, 20, 'a', 'b'},      1, false, 0,  0},
        {"a column before it past it",        {3, 20, 16, 'a', 'b'},     1, false, 0,  0},
        {"a header longer than the payload",  {9, 0, 16},                1, false, 0,  0},
        {"a type kept for later",             {2, 10},                   0, false, 0,  0},
        {"a type running past the header",    {2, 0x81, 0x01},           0, false, 0,  0},
        {"an empty payload",                  {},                        0, false, 0,  0},
        {"lengths wrapping past 2^64",        wraps,                     1, false, 0,  0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t type = 0;
        const uint8_t* at = nullptr;
        uint64_t bytes = 99;
        const bool holds = table_pages::record_column(c.record.data(), c.record.size(), c.column,
                                                      &type, &at, &bytes);
        ASSERT_EQ(holds, c.holds);
        if (!holds) continue;
        EXPECT_EQ(at == nullptr ? -1 : at - c.record.data(), c.offset);
        EXPECT_EQ(bytes, c.bytes);
    }
}

// The frames after a given one checked for the pages a batch was read from,
// one case a row, up to the snapshot's last frame and from any frame on
// (past the last, the highest, none read).
TEST(LogFramesMiss, OnlyTheFramesAfterTheGivenOneUpToTheLastAreLookedAt) {
    Bytes region(32768, 0); // the index's first region
    const uint32_t max_frame = 3;
    const uint32_t frame_pages[] = {5, 1, 7, 9}; // the fourth past the last frame
    for (std::size_t copy : {std::size_t{0}, std::size_t{48}}) {
        region[copy + 12] = 1; // made
        std::memcpy(&region[copy + 16], &max_frame, 4);
    }
    std::memcpy(&region[136], frame_pages, sizeof frame_pages);
    sqlite3_file log{}; // never read
    table_pages::LogSnapshot snapshot{};
    ASSERT_TRUE(table_pages::log_snapshot(region.data(), &log, &snapshot));
    struct Case {
        uint32_t since;
        std::vector<uint32_t> pages;
        bool miss;
        bool page_one;
    };
    // clang-format off
    const Case cases[] = {
        {0,          {7},    false, true},
        {0,          {2, 9}, true,  true},
        {1,          {5},    true,  true},
        {2,          {1, 5}, true,  false},
        {2,          {7},    false, false},
        {3,          {7},    true,  false},
        {4,          {9},    true,  false},
        {0xFFFFFFFF, {5, 7}, true,  false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        bool page_one = true;
        EXPECT_EQ(table_pages::log_frames_miss(snapshot, c.since, c.pages.data(),
                                               static_cast<int>(c.pages.size()), &page_one),
                  c.miss);
        if (c.miss) {
            EXPECT_EQ(page_one, c.page_one);
        }
    }
}

// The record manager's long physical walk over a file whose batches come
// from its pages: every record whole and in order, records longer than a
// page among them; a damaged leaf answers 2 where the walk meets it, never a
// record skipped or given twice.
class PhysicalWalk : public ::testing::Test {
protected:
    static constexpr uint16_t kLength = 40;
    static constexpr int kRecords = 6000;
    TempDir dir;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};

    static Bytes record(int i) {
        Bytes r(i % 61 == 30 ? 5000 : kLength + i % 37, static_cast<uint8_t>('a' + i % 26));
        std::memcpy(r.data(), &i, sizeof i);
        return r;
    }

    void make(const std::string& path, uint16_t flags) {
        ASSERT_EQ(rm_create(path, make_spec(kLength, 1, {{1, 4, 0x0100, 14}}, flags)), 0);
        ASSERT_EQ(rm_open(pb, path), 0);
        ASSERT_EQ(rm_call(pb, kOpBeginTransaction, nullptr, 0, nullptr, 0).status, 0);
        for (int i = 0; i < kRecords; ++i) {
            Bytes r = record(i);
            ASSERT_EQ(rm_call(pb, kOpInsert, r.data(), static_cast<uint16_t>(r.size()), key, 0).status,
                      0);
        }
        ASSERT_EQ(rm_call(pb, kOpEndTransaction, nullptr, 0, nullptr, 0).status, 0);
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }

    // Every fifth record as the update gives it.
    static Bytes updated(int i) {
        Bytes r = record(i);
        if (i % 5 == 0) r[4] = 'U';
        return r;
    }

    // Steps through the file through position block `block` from its first
    // record: the records given, each checked against `expected`, and the
    // status that ended it.
    int walk_with(uint8_t* block, Bytes (*expected)(int), int16_t* end) {
        int given = 0;
        Bytes out(6000);
        Answer a = rm_call(block, kOpStepFirst, out.data(), static_cast<uint16_t>(out.size()), key, 0);
        for (; a.status == 0; ++given) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + a.length), expected(given))
                << "record " << given;
            if (HasFailure()) break;
            a = rm_call(block, kOpStepNext, out.data(), static_cast<uint16_t>(out.size()), key, 0);
        }
        *end = a.status;
        return given;
    }
    int walk(const std::string& path, int16_t* end) {
        EXPECT_EQ(rm_open(pb, path), 0);
        int given = walk_with(pb, record, end);
        EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        return given;
    }
};

TEST_F(PhysicalWalk, EveryRecordComesWholeAndADamagedLeafAnswers2) {
    constexpr uint16_t kVariable = 0x0001;
    constexpr uint16_t kCompression = 0x0008;
    for (uint16_t flags : {kVariable, uint16_t{kVariable | kCompression}}) {
        SCOPED_TRACE(flags);
        std::string path = dir.file("walk" + std::to_string(flags) + ".dat");
        make(path, flags);
        int16_t end = -1;
        EXPECT_EQ(walk(path, &end), kRecords);
        EXPECT_EQ(end, 9);

        // A leaf two thirds of the way in, its type byte damaged.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const std::vector<int64_t> leaves = numbers(
            db, "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' "
                "ORDER BY path");
        const int page_size = static_cast<int>(numbers(db, "PRAGMA page_size")[0]);
        sqlite3_close(db);
        ASSERT_GT(leaves.size(), 30u);
        patch_page(path, leaves[leaves.size() * 2 / 3], page_size, 0, {0x00});
        int given = walk(path, &end);
        EXPECT_EQ(end, 2);
        EXPECT_GT(given, kRecords / 2);
        EXPECT_LT(given, kRecords);
    }
}

// In the write-ahead log (the file open for writing), a walk takes the
// pages a commit changed from the log and the others from the file: every
// record as last committed.
TEST_F(PhysicalWalk, InTheLogEveryRecordIsAsLastCommitted) {
    constexpr uint16_t kVariable = 0x0001;
    constexpr uint16_t kCompression = 0x0008;
    for (uint16_t flags : {kVariable, uint16_t{kVariable | kCompression}}) {
        SCOPED_TRACE(flags);
        std::string path = dir.file("log" + std::to_string(flags) + ".dat");
        make(path, flags);
        // One transaction changes every fifth record; the writer stays open,
        // so the file stays in the log, with its frames not yet checkpointed.
        ASSERT_EQ(rm_open(pb, path), 0);
        ASSERT_EQ(rm_call(pb, kOpBeginTransaction, nullptr, 0, nullptr, 0).status, 0);
        Bytes out(6000);
        int i = 0;
        Answer a = rm_call(pb, kOpStepFirst, out.data(), static_cast<uint16_t>(out.size()), key, 0);
        for (; a.status == 0; ++i) {
            if (i % 5 == 0) {
                out[4] = 'U';
                ASSERT_EQ(rm_call(pb, kOpUpdate, out.data(), a.length, key, 0).status, 0);
            }
            a = rm_call(pb, kOpStepNext, out.data(), static_cast<uint16_t>(out.size()), key, 0);
        }
        ASSERT_EQ(i, kRecords);
        ASSERT_EQ(rm_call(pb, kOpEndTransaction, nullptr, 0, nullptr, 0).status, 0);
        ASSERT_TRUE(std::filesystem::exists(path + "-wal"));

        uint8_t reader[128] = {};
        ASSERT_EQ(rm_open(reader, path), 0);
        int16_t end = -1;
        EXPECT_EQ(walk_with(reader, updated, &end), kRecords);
        EXPECT_EQ(end, 9);
        EXPECT_EQ(rm_call(reader, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }
}

} // namespace
