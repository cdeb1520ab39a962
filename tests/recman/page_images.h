// Small records tables as SQLite writes them, for the tests of the reads
// straight from the pages: the file's bytes and, in the write-ahead log, the
// log's bytes and the first region of its index as they stand while the
// writer is still open (nothing checkpointed since).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recman/table_pages.h"

namespace page_images {

using Bytes = std::vector<uint8_t>;

// The index's first region: its headers, the frames' page numbers and the
// first hash table.
inline constexpr std::size_t kIndexRegion = 32768;

struct Images {
    Bytes file;
    Bytes log;   // empty in the rollback journal
    Bytes index; // likewise
    long long root = 0;
};

inline Bytes file_bytes(const std::string& path, std::size_t most = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > most) bytes.resize(most);
    return bytes;
}

inline void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error != nullptr ? error : "");
    sqlite3_free(error);
}

// Rows `first` to `last` - 1, row i at position 3i + 1 with `length(i)`
// bytes of data, each byte i's low byte.
inline void insert(sqlite3* db, int first, int last, std::size_t (*length)(int)) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2)", -1, &q, nullptr),
              SQLITE_OK);
    for (int i = first; i < last; ++i) {
        Bytes data(length(i), static_cast<uint8_t>(i));
        sqlite3_bind_int64(q, 1, 3 * int64_t{i} + 1);
        sqlite3_bind_blob(q, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
}

// A records table of `rows` rows in 512-byte pages at `path` (data of 1 to
// 40 bytes, every 23rd row spilled into overflow pages). In the log
// (`in_log`): the table checkpointed into the file, then one commit that
// changes every seventh row and adds a quarter more rows (so the database
// outgrows the file), and one that changes every eleventh row again (so
// some pages have two frames).
inline Images make(const std::string& path, int rows, bool in_log) {
    Images images;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec(db, "PRAGMA page_size = 512");
    if (in_log) {
        exec(db, "PRAGMA journal_mode = WAL");
        exec(db, "PRAGMA wal_autocheckpoint = 0");
    }
    exec(db, "CREATE TABLE records (position INTEGER PRIMARY KEY, data BLOB NOT NULL)");
    auto length = [](int i) -> std::size_t {
        return i % 23 == 11 ? 700 + i % 3 * 300 : 1 + i % 40;
    };
    exec(db, "BEGIN");
    insert(db, 0, rows, length);
    exec(db, "COMMIT");
    if (in_log) {
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        exec(db, "BEGIN");
        exec(db, "UPDATE records SET data = data || x'55' WHERE position % 7 = 1");
        insert(db, rows, rows + rows / 4, [](int i) -> std::size_t { return 1 + i % 50; });
        exec(db, "COMMIT");
        exec(db, "UPDATE records SET data = x'AA' WHERE position % 11 = 4");
        images.log = file_bytes(path + "-wal");
        images.index = file_bytes(path + "-shm", kIndexRegion);
    }
    images.file = file_bytes(path);
    int column = -1;
    images.root = table_pages::records_root(db, &column);
    EXPECT_EQ(column, 1);
    EXPECT_GT(images.root, 0);
    sqlite3_close(db);
    return images;
}

} // namespace page_images
