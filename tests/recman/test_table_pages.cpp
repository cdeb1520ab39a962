// The records table read straight from its pages: the walk over a table's
// tree against SQLite's own order (gaps, every starting place, rows spilled
// into overflow pages, damaged pages and loops); thousands of damaged copies
// of a small table and of its log's index, each walked to its end through the
// fuzz target's checks; a record's columns and the log's frames at their
// bounds; and a long physical walk of the record manager, which reads its
// batches that way, giving every record whole and answering 2 where a page is
// damaged.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "fuzz/fuzz_table_pages.cpp"
#include "page_images.h"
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

// Damaged copies of a small table (and of its log's index), each read
// through every walk and check of the fuzz target (fuzz/fuzz_table_pages.cpp):
// from the table's root and from another page, from several places, every
// walk must end, its rows rising, its pages inside the file, each payload and
// column inside its page, and the log's answers must agree with the index's
// page numbers. Under the sanitizers no read may leave its buffer.
namespace damaged {

using Random = std::mt19937;

// Where the reads look on each page of the pristine tree.
struct TreePage {
    long long number;
    table_pages::PageHeader header;
    std::vector<std::size_t> cells;          // each cell's byte
    std::vector<table_pages::LeafCell> rows; // a leaf's rows
};
struct Layout {
    table_pages::PageGeometry g;
    long long root;
    std::vector<TreePage> pages;
    std::vector<long long> interior; // places in `pages`
    std::vector<long long> leaves;
};

void gather(const Bytes& file, long long number, int depth, Layout* layout) {
    ASSERT_LT(depth, table_pages::kMaxTreeDepth);
    TreePage page{number, {}, {}, {}};
    const uint8_t* bytes = file.data() + (number - 1) * layout->g.page_size;
    ASSERT_TRUE(table_pages::page_header(bytes, number, layout->g, &page.header));
    for (std::size_t i = 0; i < page.header.cells; ++i) {
        page.cells.push_back(table_pages::cell_at(bytes, page.header, layout->g, i));
        ASSERT_NE(page.cells.back(), 0u);
        if (!page.header.interior) {
            table_pages::LeafCell row{};
            ASSERT_TRUE(table_pages::leaf_cell(bytes, page.cells.back(), layout->g, &row));
            page.rows.push_back(row);
        }
    }
    const auto place = static_cast<long long>(layout->pages.size());
    (page.header.interior ? layout->interior : layout->leaves).push_back(place);
    layout->pages.push_back(page);
    if (!page.header.interior) return;
    for (std::size_t cell : page.cells) {
        gather(file, table_pages::be32(bytes + cell), depth + 1, layout);
    }
    gather(file, table_pages::be32(bytes + page.header.at + 8), depth + 1, layout);
}

Layout layout_of(const Bytes& file, long long root) {
    Layout layout{};
    EXPECT_TRUE(
        table_pages::geometry_of(file.data(), static_cast<long long>(file.size()), &layout.g));
    layout.root = root;
    gather(file, root, 0, &layout);
    return layout;
}

template <typename T>
T pick(const std::vector<T>& from, Random& random) {
    return from[random() % from.size()];
}

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}
// SQLite's 9-byte form of a varint: any 64-bit value.
void put_varint9(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(0x80 | ((v >> (8 + 7 * (7 - i))) & 0x7F));
    }
    p[8] = static_cast<uint8_t>(v);
}

// A mutation of the file, its layout as it was before.
struct Target {
    Bytes& file;
    const Layout& layout;
    Random& random;

    const TreePage& page(const std::vector<long long>& places) const {
        return layout.pages[static_cast<std::size_t>(pick(places, random))];
    }
    const TreePage& any_page() const { return layout.pages[random() % layout.pages.size()]; }
    uint8_t* at(const TreePage& p, std::size_t byte) const {
        return file.data() + (p.number - 1) * layout.g.page_size + static_cast<long long>(byte);
    }
    // A page number that tells: none, the first, the root, this one, another
    // of the tree, the last, past the file, the highest.
    uint32_t page_number(const TreePage& p) const {
        const auto pages = static_cast<uint32_t>(layout.g.pages);
        const uint32_t numbers[] = {0, 1, static_cast<uint32_t>(layout.root),
                                    static_cast<uint32_t>(p.number),
                                    static_cast<uint32_t>(any_page().number), pages, pages + 1,
                                    0x7FFFFFFF, 0xFFFFFFFF, static_cast<uint32_t>(random())};
        return numbers[random() % std::size(numbers)];
    }
    // A varint written over `p`: nine bytes of 0xFF, one that never ends
    // within nine, the largest and a random 9-byte value, or 1 to 9 random
    // bytes.
    void varint(uint8_t* p, std::size_t room) const {
        uint8_t bytes[9];
        switch (random() % 5) {
        case 0: std::memset(bytes, 0xFF, 9); break;
        case 1: std::memset(bytes, 0x80, 9); break;
        case 2: put_varint9(bytes, std::numeric_limits<uint64_t>::max() >> (random() % 2)); break;
        case 3: put_varint9(bytes, (uint64_t{random()} << 32) | random()); break;
        default:
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            room = std::min<std::size_t>(room, 1 + random() % 9);
            break;
        }
        std::memcpy(p, bytes, std::min<std::size_t>(room, 9));
    }
    // Bytes of the page from `byte` on.
    std::size_t room_after(std::size_t byte) const {
        return static_cast<std::size_t>(layout.g.page_size) - byte;
    }
};

// A row of the pristine table and its leaf (into *leaf): one that keeps at
// least `bytes` of its payload on the leaf if one is met soon, else any.
const table_pages::LeafCell* row_with(const Target& t, uint64_t bytes, const TreePage** leaf) {
    for (int tries = 0; tries < 50; ++tries) {
        const TreePage& p = t.page(t.layout.leaves);
        if (p.rows.empty()) continue;
        const table_pages::LeafCell& row = p.rows[t.random() % p.rows.size()];
        *leaf = &p;
        if (row.local >= bytes || tries == 49) return &row;
    }
    return nullptr;
}
// Byte `byte` of the payload of `row` of `leaf` (as found in `pristine`).
uint8_t* payload_at(const Target& t, const TreePage& leaf, const table_pages::LeafCell& row,
                    const Bytes& pristine, uint64_t byte = 0) {
    const uint8_t* page = pristine.data() + (leaf.number - 1) * t.layout.g.page_size;
    return t.at(leaf, static_cast<std::size_t>(row.payload - page + static_cast<long long>(byte)));
}

struct Mutation {
    const char* what;
    void (*apply)(const Target&, const Bytes& pristine);
};

// clang-format off
const Mutation kTableMutations[] = {
    {"bits flipped in a tree page", [](const Target& t, const Bytes&) {
        const TreePage& p = t.any_page();
        for (int i = 0; i < 1 + static_cast<int>(t.random() % 4); ++i) {
            *t.at(p, t.random() % static_cast<std::size_t>(t.layout.g.page_size)) ^=
                static_cast<uint8_t>(1 << t.random() % 8);
        }
    }},
    {"a page's type", [](const Target& t, const Bytes&) {
        const TreePage& p = t.any_page();
        const uint8_t types[] = {0x00, 0x02, 0x05, 0x0A, 0x0D, 0xFF, static_cast<uint8_t>(t.random())};
        *t.at(p, p.header.at) = types[t.random() % std::size(types)];
    }},
    {"a page's cell count", [](const Target& t, const Bytes&) {
        const TreePage& p = t.any_page();
        const auto cells = static_cast<uint32_t>(p.header.cells);
        const auto room = static_cast<uint32_t>(
            (t.layout.g.usable - static_cast<long long>(p.header.pointers)) / 2);
        const uint32_t counts[] = {0, 1, cells - 1, cells + 1, room, room + 1, 0xFFFF,
                                   static_cast<uint32_t>(t.random())};
        put16(t.at(p, p.header.at + 3), counts[t.random() % std::size(counts)]);
    }},
    {"a cell pointer", [](const Target& t, const Bytes&) {
        const TreePage& p = t.any_page();
        if (p.cells.empty()) return;
        const auto end = static_cast<uint32_t>(p.header.pointers + 2 * p.cells.size());
        const auto usable = static_cast<uint32_t>(t.layout.g.usable);
        const uint32_t bytes[] = {0, 1, end - 1, end, usable - 5, usable - 4, usable - 3,
                                  static_cast<uint32_t>(t.layout.g.page_size) - 1, 0xFFFF,
                                  static_cast<uint32_t>(pick(p.cells, t.random)),
                                  static_cast<uint32_t>(t.random())};
        put16(t.at(p, p.header.pointers + 2 * (t.random() % p.cells.size())),
              bytes[t.random() % std::size(bytes)]);
    }},
    {"a child's page number", [](const Target& t, const Bytes&) {
        const TreePage& p = t.page(t.layout.interior);
        const std::size_t child = t.random() % (p.cells.size() + 1);
        put32(t.at(p, child < p.cells.size() ? p.cells[child] : p.header.at + 8), t.page_number(p));
    }},
    {"an interior cell's row id", [](const Target& t, const Bytes&) {
        const TreePage& p = t.page(t.layout.interior);
        if (p.cells.empty()) return;
        const std::size_t cell = pick(p.cells, t.random) + 4;
        t.varint(t.at(p, cell), t.room_after(cell));
    }},
    {"a leaf cell's payload size or row id", [](const Target& t, const Bytes&) {
        const TreePage& leaf = t.page(t.layout.leaves);
        if (leaf.cells.empty()) return;
        std::size_t byte = pick(leaf.cells, t.random);
        if (t.random() % 2 == 1) { // the row id's, after the size's
            uint64_t size = 0;
            const uint8_t* start = t.at(leaf, byte);
            byte += static_cast<std::size_t>(
                table_pages::varint(start, start + t.room_after(byte), &size));
        }
        t.varint(t.at(leaf, byte), t.room_after(byte));
    }},
    {"a record's header length or serial type", [](const Target& t, const Bytes& pristine) {
        const TreePage* leaf = nullptr;
        const table_pages::LeafCell* row = row_with(t, 4, &leaf);
        if (row == nullptr || row->local < 2) return;
        uint8_t* payload = payload_at(t, *leaf, *row, pristine);
        const uint8_t values[] = {0, 1, 2, 3, 10, 11, 0x7F, 0x80, 0xFF,
                                  static_cast<uint8_t>(row->local), static_cast<uint8_t>(row->local + 1),
                                  static_cast<uint8_t>(t.random())};
        payload[t.random() % std::min<uint64_t>(row->local, 3)] =
            values[t.random() % std::size(values)];
    }},
    {"a record's serial types of 9 bytes", [](const Target& t, const Bytes& pristine) {
        const TreePage* leaf = nullptr;
        const table_pages::LeafCell* row = row_with(t, 19, &leaf);
        if (row == nullptr || row->local < 10) return;
        uint8_t* payload = payload_at(t, *leaf, *row, pristine);
        t.varint(payload + 1, static_cast<std::size_t>(row->local - 1));
        if (row->local >= 19) t.varint(payload + 10, 9);
    }},
    // Two columns of lengths near 2^63: the second's end past 2^64, back
    // inside the payload.
    {"a record whose column lengths wrap around", [](const Target& t, const Bytes& pristine) {
        const TreePage* leaf = nullptr;
        const table_pages::LeafCell* row = row_with(t, 19, &leaf);
        if (row == nullptr || row->local < 19) return;
        uint8_t* payload = payload_at(t, *leaf, *row, pristine);
        const uint64_t first = (uint64_t{1} << 63) - 7; // the most bytes a type gives
        const uint64_t offset = 19 + first;
        const uint64_t second = 0 - offset + t.random() % 6;
        payload[0] = 19;
        put_varint9(payload + 1, 12 + 2 * first + 1);
        put_varint9(payload + 10, 12 + 2 * second + t.random() % 2);
    }},
    {"an overflow page number", [](const Target& t, const Bytes& pristine) {
        for (int tries = 0; tries < 50; ++tries) {
            const TreePage& leaf = t.page(t.layout.leaves);
            for (const table_pages::LeafCell& row : leaf.rows) {
                if (row.local == row.size) continue;
                put32(payload_at(t, leaf, row, pristine, row.local), t.page_number(leaf));
                return;
            }
        }
    }},
    {"the file cut short", [](const Target& t, const Bytes&) {
        t.file.resize(t.random() % t.file.size());
    }},
    {"the bytes reserved at each page's end", [](const Target& t, const Bytes&) {
        t.file[20] = static_cast<uint8_t>(t.random() % 40);
    }},
};
// clang-format on

// The log's index and the log: the index's headers (two copies of 48 bytes),
// each frame's page number from byte 136, the hash table's 8192 two-byte
// slots from byte 16384, all in the machine's byte order; the log's frames
// after its 32-byte header, each a 24-byte header and a page.
struct LogTarget {
    Bytes& index;
    Bytes& log;
    const Layout& layout;
    uint32_t max_frame;
    Random& random;

    static constexpr std::size_t kSlots = 16384;
    static constexpr std::size_t kSlotCount = 8192;
    static constexpr std::size_t kFramePages = 136;

    // A 4-byte field of both copies of the header: not torn.
    void header32(std::size_t byte, uint32_t value) const {
        for (std::size_t copy : {std::size_t{0}, std::size_t{48}}) {
            std::memcpy(&index[copy + byte], &value, 4);
        }
    }
    uint16_t slot(std::size_t i) const {
        uint16_t v;
        std::memcpy(&v, &index[kSlots + 2 * i], 2);
        return v;
    }
    void set_slot(std::size_t i, uint16_t v) const { std::memcpy(&index[kSlots + 2 * i], &v, 2); }
    // A frame number that tells: none, the first, about the last, the
    // first region's last and past it, the highest.
    uint32_t frame_number() const {
        const uint32_t frames[] = {0, 1, max_frame - 1, max_frame, max_frame + 1,
                                   table_pages::kFirstRegionFrames,
                                   table_pages::kFirstRegionFrames + 1, 0xFFFF, 0xFFFFFFFF,
                                   static_cast<uint32_t>(random())};
        return frames[random() % std::size(frames)];
    }
    std::size_t frame_byte(uint32_t frame) const {
        return 32 + (frame - 1) * (24 + static_cast<std::size_t>(layout.g.page_size));
    }
};

struct LogMutation {
    const char* what;
    void (*apply)(const LogTarget&);
};

// clang-format off
const LogMutation kLogMutations[] = {
    {"a hash slot", [](const LogTarget& t) {
        std::vector<std::size_t> taken;
        for (std::size_t i = 0; i < LogTarget::kSlotCount; ++i) {
            if (t.slot(i) != 0) taken.push_back(i);
        }
        const std::size_t i = !taken.empty() && t.random() % 4 != 0
                                  ? pick(taken, t.random)
                                  : t.random() % LogTarget::kSlotCount;
        t.set_slot(i, static_cast<uint16_t>(t.frame_number()));
    }},
    {"every hash slot taken", [](const LogTarget& t) {
        for (std::size_t i = 0; i < LogTarget::kSlotCount; ++i) {
            t.set_slot(i, static_cast<uint16_t>(1 + t.random() % std::max(t.max_frame, 1u)));
        }
    }},
    {"a frame's page number", [](const LogTarget& t) {
        const uint32_t frame = 1 + static_cast<uint32_t>(t.random() % (t.max_frame + 2));
        const auto pages = static_cast<uint32_t>(t.layout.g.pages);
        const uint32_t numbers[] = {0, 1, static_cast<uint32_t>(t.layout.root),
                                    1 + static_cast<uint32_t>(t.random() % pages), pages + 1,
                                    0xFFFFFFFF, static_cast<uint32_t>(t.random())};
        const uint32_t page = numbers[t.random() % std::size(numbers)];
        std::memcpy(&t.index[LogTarget::kFramePages + 4 * (frame - 1)], &page, 4);
    }},
    {"the header's last frame", [](const LogTarget& t) { t.header32(16, t.frame_number()); }},
    {"the header's database pages", [](const LogTarget& t) {
        const auto pages = static_cast<uint32_t>(t.layout.g.pages);
        const uint32_t numbers[] = {0, 1, pages - 1, 2 * pages, 0xFFFFFFFF,
                                    static_cast<uint32_t>(t.random())};
        t.header32(20, numbers[t.random() % std::size(numbers)]);
    }},
    {"the header's salts", [](const LogTarget& t) {
        t.header32(32 + 4 * (t.random() % 2), static_cast<uint32_t>(t.random()));
    }},
    {"the header's page size", [](const LogTarget& t) {
        const uint16_t sizes[] = {0, 1, 256, 512, 1024, 0xFFFF};
        const uint16_t size = sizes[t.random() % std::size(sizes)];
        for (std::size_t copy : {std::size_t{0}, std::size_t{48}}) {
            std::memcpy(&t.index[copy + 14], &size, 2);
        }
    }},
    {"a torn header", [](const LogTarget& t) {
        t.index[48 + t.random() % 48] ^= static_cast<uint8_t>(1 + t.random() % 255);
    }},
    {"bytes of the index flipped", [](const LogTarget& t) {
        for (int i = 0; i < 1 + static_cast<int>(t.random() % 8); ++i) {
            t.index[t.random() % t.index.size()] ^= static_cast<uint8_t>(1 << t.random() % 8);
        }
    }},
    {"a frame's header in the log", [](const LogTarget& t) {
        const std::size_t byte = t.frame_byte(1 + static_cast<uint32_t>(t.random() % t.max_frame));
        if (byte + 24 > t.log.size()) return;
        // Its page number (bytes 0-3) or its salts (8-15).
        t.log[byte + (t.random() % 2 == 0 ? 0 : 8) + t.random() % 4] ^=
            static_cast<uint8_t>(1 + t.random() % 255);
    }},
    {"bits flipped in a page in the log", [](const LogTarget& t) {
        const std::size_t byte =
            t.frame_byte(1 + static_cast<uint32_t>(t.random() % t.max_frame)) + 24;
        if (byte + static_cast<std::size_t>(t.layout.g.page_size) > t.log.size()) return;
        for (int i = 0; i < 1 + static_cast<int>(t.random() % 4); ++i) {
            t.log[byte + t.random() % static_cast<std::size_t>(t.layout.g.page_size)] ^=
                static_cast<uint8_t>(1 << t.random() % 8);
        }
    }},
    {"the log cut short", [](const LogTarget& t) { t.log.resize(t.random() % t.log.size()); }},
};
// clang-format on

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the fuzz target's checks over `images` from `roots`; a failed check
// fails the test, naming mutation `number`, `what`. False when one failed.
bool walks_end(const fuzz_table_pages::Images& images, const std::vector<long long>& roots,
               int number, const std::string& what) {
    fuzz_table_pages::on_failure = [](const char* failed) { throw Failure(failed); };
    bool passed = true;
    try {
        fuzz_table_pages::run(images, roots);
    } catch (const Failure& failure) {
        ADD_FAILURE() << "mutation " << number << " (" << what << "): " << failure.what();
        passed = false;
    }
    fuzz_table_pages::on_failure = nullptr;
    return passed;
}

// Mutation `number` of a run, through `apply` (false: no more this time):
// one of each kind in turn at first, then 1 to 3 of random kinds. Their
// names.
template <typename Kind, std::size_t kKinds, typename Apply>
std::string mutate(const Kind (&kinds)[kKinds], int number, Random& random, Apply apply) {
    std::string what;
    const int rounds =
        number < 2 * static_cast<int>(kKinds) ? 1 : 1 + static_cast<int>(random() % 3);
    for (int round = 0; round < rounds; ++round) {
        const Kind& kind =
            kinds[round == 0 ? static_cast<std::size_t>(number) % kKinds : random() % kKinds];
        if (!apply(kind)) break;
        what += std::string(what.empty() ? "" : ", ") + kind.what;
    }
    return what;
}

} // namespace damaged

TEST(DamagedTablePages, EveryWalkOfADamagedTableEnds) {
    using namespace damaged;
    TempDir dir;
    const page_images::Images made = page_images::make(dir.file("small.db"), 600, false);
    const Layout layout = layout_of(made.file, made.root);
    ASSERT_FALSE(layout.interior.empty());
    ASSERT_GT(layout.leaves.size(), 10u);
    ASSERT_TRUE(walks_end({made.file, {}, {}}, {made.root}, -1, "none"));
    Random random(20260413);
    int failures = 0;
    for (int i = 0; i < 3000 && failures < 10; ++i) {
        fuzz_table_pages::Images images{made.file, {}, {}};
        Target target{images.file, layout, random};
        const std::string what = mutate(kTableMutations, i, random, [&](const Mutation& m) {
            if (images.file.size() < made.file.size()) return false; // nothing left after a cut
            m.apply(target, made.file);
            return true;
        });
        const auto pages = static_cast<unsigned long long>(layout.g.pages);
        const long long other = 1 + static_cast<long long>(random() % pages);
        if (!walks_end(images, {made.root, other}, i, what)) ++failures;
    }
}

TEST(DamagedTablePages, EveryWalkThroughADamagedLogIndexEnds) {
    using namespace damaged;
    TempDir dir;
    const page_images::Images made = page_images::make(dir.file("log.db"), 300, true);
    ASSERT_EQ(made.index.size(), page_images::kIndexRegion);
    const Layout layout = layout_of(made.file, made.root);
    fuzz_table_pages::MemoryFile served = fuzz_table_pages::serve(made.log);
    table_pages::LogSnapshot snapshot{};
    ASSERT_TRUE(table_pages::log_snapshot(made.index.data(), &served.base, &snapshot));
    ASSERT_GT(snapshot.max_frame, 0u);
    ASSERT_GT(static_cast<long long>(snapshot.pages), layout.g.pages);
    ASSERT_TRUE(walks_end({made.file, made.log, made.index}, {made.root}, -1, "none"));
    Random random(20260414);
    int failures = 0;
    for (int i = 0; i < 1500 && failures < 10; ++i) {
        fuzz_table_pages::Images images{made.file, made.log, made.index};
        LogTarget target{images.index, images.log, layout, snapshot.max_frame, random};
        const std::string what = mutate(kLogMutations, i, random, [&](const LogMutation& m) {
            m.apply(target);
            return true;
        });
        const long long other = 1 + static_cast<long long>(random() % snapshot.pages);
        if (!walks_end(images, {made.root, other}, i, what)) ++failures;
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
    // The file flags walked: variable length, stored whole and compressed.
    static constexpr uint16_t kLayouts[] = {0x0001, 0x0001 | 0x0008};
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
    for (uint16_t flags : kLayouts) {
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
    for (uint16_t flags : kLayouts) {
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
