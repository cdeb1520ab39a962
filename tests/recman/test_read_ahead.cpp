// The read-ahead VFS under the engine's connections: a walk through it reads
// the rows the file holds with a fraction of the base reads, its pages copied
// or fetched; a page read after another program's write, or after this
// file's own write (also one a transaction spilled into the file before its
// commit), gives the new bytes; a fetched page keeps its bytes until
// it is given back, and a dropped piece hands out no more; a failing or
// short read ahead is never used, and the page asked for then gets the
// base's own answer for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "recman/read_ahead.h"
#include "support/sqlite_faults.h"
#include "support/temp_folder.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

constexpr int kPage = 4096;
constexpr int kPieceSize = 64 * 1024; // what the layer reads at once

class ReadAhead : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(read_ahead_vfs(), nullptr);
        path_ = folder_.file("t.db");
        // Rows of 300 bytes over some 1,600 pages; the file's size is no
        // multiple of a read-ahead piece, so the last piece comes back short.
        sqlite3* db = open(nullptr);
        ASSERT_EQ(exec(db,
                       "PRAGMA page_size = 4096; PRAGMA journal_mode = DELETE;"
                       "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB NOT NULL);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                       "WHERE i < 20000) INSERT INTO t SELECT i, randomblob(300) FROM n;"),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    void TearDown() override { support::disarm_sqlite_faults(); }

    sqlite3* open(const char* vfs) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  vfs),
                  SQLITE_OK);
        sqlite3_extended_result_codes(db, 1);
        return db;
    }
    static int exec(sqlite3* db, const char* sql) {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    }
    // A checksum of the rows with ids in (from, from + count], read in id
    // order; the step's last result in *rc.
    static uint64_t walk(sqlite3* db, int64_t from, int count, int* rc) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, v FROM t WHERE id > ?1 ORDER BY id LIMIT ?2",
                                     -1, &statement, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int64(statement, 1, from);
        sqlite3_bind_int(statement, 2, count);
        uint64_t sum = 0;
        while ((*rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* v = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
            int bytes = sqlite3_column_bytes(statement, 1);
            sum = sum * 31 + static_cast<uint64_t>(sqlite3_column_int64(statement, 0));
            for (int i = 0; i < bytes; ++i) sum = sum * 131 + v[i];
        }
        sqlite3_finalize(statement);
        return sum;
    }
    // Database reads the base VFS saw during `action` (counted through a
    // fault that never comes).
    template <class Action>
    static unsigned base_reads(Action action) {
        support::SqliteFault count;
        count.operation = support::SqliteOperation::read;
        count.files = support::SqliteFiles::database;
        count.nth = 1u << 30;
        count.error = SQLITE_IOERR_READ;
        support::arm_sqlite_fault(count);
        action();
        unsigned seen = support::sqlite_operations_seen();
        support::disarm_sqlite_faults();
        return seen;
    }

    support::TempFolder folder_;
    std::string path_;
};

TEST_F(ReadAhead, AWalkGivesTheFileRowsWithAFractionOfTheReads) {
    for (bool fetch : {false, true}) {
        SCOPED_TRACE(fetch ? "pages fetched" : "pages copied");
        sqlite3* direct = open(nullptr);
        sqlite3* ahead = open(read_ahead_vfs());
        if (fetch) {
            ASSERT_TRUE(read_ahead_fetch(ahead));
        }
        int rc_direct = 0, rc_ahead = 0;
        uint64_t want = 0, got = 0;
        unsigned reads_direct = base_reads([&] { want = walk(direct, 0, 1 << 30, &rc_direct); });
        unsigned reads_ahead = base_reads([&] { got = walk(ahead, 0, 1 << 30, &rc_ahead); });
        EXPECT_EQ(rc_direct, SQLITE_DONE);
        EXPECT_EQ(rc_ahead, SQLITE_DONE);
        EXPECT_EQ(got, want);
        EXPECT_GT(reads_direct, 1500u);
        EXPECT_LT(reads_ahead * 8, reads_direct) << reads_ahead << " against " << reads_direct;
        sqlite3_close(direct);
        sqlite3_close(ahead);
    }
}

TEST_F(ReadAhead, AWriteBetweenTwoReadsIsSeen) {
    // Another connection writes while the reader holds no lock, or the
    // reader's own connection writes: the next read sees the new rows.
    for (int round = 0; round < 4; ++round) {
        bool own = round % 2 == 1;
        bool fetch = round >= 2;
        SCOPED_TRACE(std::string(own ? "own write" : "another connection's write") +
                     (fetch ? ", pages fetched" : ", pages copied"));
        sqlite3* reader = open(read_ahead_vfs());
        if (fetch) {
            ASSERT_TRUE(read_ahead_fetch(reader));
        }
        sqlite3* writer = own ? reader : open(nullptr);
        int rc = 0;
        walk(reader, 0, 500, &rc); // the rows after 500 are in a piece read ahead
        ASSERT_EQ(exec(writer, "UPDATE t SET v = zeroblob(300) WHERE id BETWEEN 501 AND 700"),
                  SQLITE_OK);
        uint64_t seen = walk(reader, 500, 200, &rc);
        EXPECT_EQ(rc, SQLITE_DONE);
        sqlite3* check = open(nullptr);
        EXPECT_EQ(seen, walk(check, 500, 200, &rc));
        sqlite3_close(check);
        if (!own) sqlite3_close(writer);
        sqlite3_close(reader);
    }
}

TEST_F(ReadAhead, AWalkInsideATransactionSeesItsOwnWritesOnceTheyGoToTheFile) {
    // A transaction with a small page cache: its update of rows a piece holds
    // goes into the file before the commit (SQLite spills its cache), while
    // the connection keeps its lock; read again, those pages are the new ones.
    for (bool fetch : {false, true}) {
        SCOPED_TRACE(fetch ? "pages fetched" : "pages copied");
        sqlite3* reader = open(read_ahead_vfs());
        if (fetch) {
            ASSERT_TRUE(read_ahead_fetch(reader));
        }
        ASSERT_EQ(exec(reader, "PRAGMA cache_size = 10; BEGIN IMMEDIATE"), SQLITE_OK);
        int rc = 0;
        walk(reader, 0, 500, &rc); // the rows after 500 are in a piece read ahead
        support::SqliteFault count;
        count.operation = support::SqliteOperation::write;
        count.files = support::SqliteFiles::database;
        count.nth = 1u << 30;
        count.error = SQLITE_IOERR_WRITE;
        support::arm_sqlite_fault(count);
        ASSERT_EQ(exec(reader, "UPDATE t SET v = randomblob(300) WHERE id BETWEEN 501 AND 700"),
                  SQLITE_OK);
        unsigned written = support::sqlite_operations_seen();
        support::disarm_sqlite_faults();
        EXPECT_GT(written, 0u) << "nothing went to the file before the commit";
        uint64_t seen = walk(reader, 500, 200, &rc);
        EXPECT_EQ(rc, SQLITE_DONE);
        ASSERT_EQ(exec(reader, "COMMIT"), SQLITE_OK);
        sqlite3* check = open(nullptr);
        EXPECT_EQ(seen, walk(check, 500, 200, &rc));
        sqlite3_close(check);
        sqlite3_close(reader);
    }
}

// The layer's file methods, called as SQLite calls them.
class ReadAheadFile : public ReadAhead {
protected:
    void SetUp() override {
        ReadAhead::SetUp();
        vfs_ = sqlite3_vfs_find(read_ahead_vfs());
        ASSERT_NE(vfs_, nullptr);
        storage_.resize(static_cast<std::size_t>(vfs_->szOsFile));
        file_ = reinterpret_cast<sqlite3_file*>(storage_.data());
        int flags = 0;
        ASSERT_EQ(vfs_->xOpen(vfs_, path_.c_str(), file_, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE,
                              &flags),
                  SQLITE_OK);
        ASSERT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
    }
    void TearDown() override {
        if (file_ != nullptr && file_->pMethods != nullptr) file_->pMethods->xClose(file_);
        ReadAhead::TearDown();
    }
    // The page fetched by pointer, or null when no piece holds it.
    const unsigned char* fetch_page(int64_t page) {
        void* at = reinterpret_cast<void*>(1); // the method must set it
        EXPECT_EQ(file_->pMethods->xFetch(file_, page * kPage, kPage, &at), SQLITE_OK);
        return static_cast<const unsigned char*>(at);
    }
    void give_back(int64_t page, const unsigned char* at) {
        EXPECT_EQ(file_->pMethods->xUnfetch(file_, page * kPage, const_cast<unsigned char*>(at)),
                  SQLITE_OK);
    }
    static std::vector<unsigned char> bytes_at(const unsigned char* at) {
        return std::vector<unsigned char>(at, at + kPage);
    }
    int read_page(int64_t page, std::vector<unsigned char>* out) {
        out->assign(kPage, 0xEE);
        return file_->pMethods->xRead(file_, out->data(), kPage, page * kPage);
    }
    // The page as the file holds it, read past every layer.
    std::vector<unsigned char> file_page(int64_t page) {
        std::vector<unsigned char> bytes(kPage);
        int fd = ::open(path_.c_str(), O_RDONLY);
        EXPECT_EQ(::pread(fd, bytes.data(), kPage, page * kPage), kPage);
        ::close(fd);
        return bytes;
    }
    void write_behind(int64_t page, unsigned char byte) {
        std::vector<unsigned char> bytes(kPage, byte);
        int fd = ::open(path_.c_str(), O_WRONLY);
        EXPECT_EQ(::pwrite(fd, bytes.data(), kPage, page * kPage), kPage);
        ::close(fd);
    }

    std::vector<char> storage_;
    sqlite3_vfs* vfs_ = nullptr;
    sqlite3_file* file_ = nullptr;
};

TEST_F(ReadAheadFile, APieceDoesNotOutliveTheLockOrAWrite) {
    std::vector<unsigned char> page;
    for (int64_t p = 1; p <= 5; ++p) ASSERT_EQ(read_page(p, &page), SQLITE_OK);
    // Let go, another program writes page 10, take the lock again.
    ASSERT_EQ(file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE), SQLITE_OK);
    write_behind(10, 0xA1);
    ASSERT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
    for (int64_t p = 6; p <= 10; ++p) ASSERT_EQ(read_page(p, &page), SQLITE_OK);
    EXPECT_EQ(page, file_page(10));
    // A write through the file itself, inside the piece now held.
    std::vector<unsigned char> bytes(kPage, 0xB2);
    ASSERT_EQ(file_->pMethods->xWrite(file_, bytes.data(), kPage, 12 * kPage), SQLITE_OK);
    ASSERT_EQ(read_page(11, &page), SQLITE_OK);
    ASSERT_EQ(read_page(12, &page), SQLITE_OK);
    EXPECT_EQ(page, bytes);
}

TEST_F(ReadAheadFile, AFetchedPageKeepsItsBytesUntilGivenBack) {
    std::vector<unsigned char> page;
    EXPECT_EQ(fetch_page(1), nullptr); // no piece yet
    for (int64_t p = 1; p <= 3; ++p) ASSERT_EQ(read_page(p, &page), SQLITE_OK);
    const unsigned char* held = fetch_page(4);
    ASSERT_NE(held, nullptr);
    std::vector<unsigned char> before = file_page(4);
    EXPECT_EQ(bytes_at(held), before);
    // A walk on through many pieces, its pages fetched where a piece holds
    // them: each is the file's, and the held page's piece is never reused.
    for (int64_t p = 5; p <= 200; ++p) {
        const unsigned char* at = fetch_page(p);
        if (at != nullptr) {
            EXPECT_EQ(bytes_at(at), file_page(p)) << "page " << p;
            give_back(p, at);
        } else {
            ASSERT_EQ(read_page(p, &page), SQLITE_OK);
            EXPECT_EQ(page, file_page(p)) << "page " << p;
        }
    }
    EXPECT_EQ(bytes_at(held), before);
    // The lock let go and page 4 written by another program: the old piece
    // hands out nothing more, yet the held page stays readable until given
    // back (the sanitizer build finds any use after it is freed).
    ASSERT_EQ(file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE), SQLITE_OK);
    EXPECT_EQ(fetch_page(5), nullptr); // no lock, no piece
    write_behind(4, 0xC3);
    ASSERT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
    EXPECT_EQ(fetch_page(4), nullptr);
    ASSERT_EQ(read_page(4, &page), SQLITE_OK);
    EXPECT_EQ(page, std::vector<unsigned char>(kPage, 0xC3));
    EXPECT_EQ(bytes_at(held), before);
    give_back(4, held);
}

TEST_F(ReadAheadFile, WithEveryPieceFetchedFromReadsGoPageByPage) {
    // One page held out of each piece: no piece can be read again, and every
    // later page comes straight from the base.
    std::vector<unsigned char> page;
    std::vector<std::pair<int64_t, const unsigned char*>> held;
    int64_t p = 1;
    while (held.size() < 8 && p < 400) {
        const unsigned char* at = fetch_page(p);
        if (at != nullptr) {
            held.emplace_back(p, at);
            p += kPieceSize / kPage; // into the next piece
        } else {
            ASSERT_EQ(read_page(p, &page), SQLITE_OK);
            ++p;
        }
    }
    ASSERT_GE(held.size(), 2u);
    unsigned reads = base_reads([&] {
        for (int64_t q = 500; q < 520; ++q) {
            EXPECT_EQ(fetch_page(q), nullptr);
            ASSERT_EQ(read_page(q, &page), SQLITE_OK);
            EXPECT_EQ(page, file_page(q)) << "page " << q;
        }
    });
    EXPECT_EQ(reads, 20u);
    for (const auto& [number, at] : held) {
        EXPECT_EQ(bytes_at(at), file_page(number)) << "page " << number;
        give_back(number, at);
    }
}

TEST_F(ReadAheadFile, WordThatTheFileMayHaveChangedDropsThePieces) {
    std::vector<unsigned char> page;
    for (int64_t p = 1; p <= 3; ++p) ASSERT_EQ(read_page(p, &page), SQLITE_OK);
    const unsigned char* at = fetch_page(5);
    ASSERT_NE(at, nullptr);
    give_back(5, at);
    ASSERT_EQ(file_->pMethods->xUnfetch(file_, 0, nullptr), SQLITE_OK);
    EXPECT_EQ(fetch_page(5), nullptr);
}

TEST_F(ReadAheadFile, TheMemoryMapSizeIsTheLayersOwn) {
    sqlite3_int64 size = 123456;
    ASSERT_EQ(file_->pMethods->xFileControl(file_, SQLITE_FCNTL_MMAP_SIZE, &size), SQLITE_OK);
    EXPECT_EQ(size, 0); // what it was
    size = -1;          // asks without setting
    ASSERT_EQ(file_->pMethods->xFileControl(file_, SQLITE_FCNTL_MMAP_SIZE, &size), SQLITE_OK);
    EXPECT_EQ(size, 123456);
}

TEST_F(ReadAheadFile, AFailedReadAheadIsNeverUsed) {
    // Once, the nth base read fails (an I/O error, or a short read that
    // leaves zeros): every page read gives the file's bytes, or that error
    // when it was the page's own read; some failures hit a piece and no page
    // read fails for them.
    int absorbed = 0;
    for (int error : {SQLITE_IOERR_READ, SQLITE_IOERR_SHORT_READ}) {
        for (unsigned nth = 1; nth <= 8; ++nth) {
            SCOPED_TRACE("error " + std::to_string(error) + " at read " + std::to_string(nth));
            ASSERT_EQ(file_->pMethods->xUnlock(file_, SQLITE_LOCK_NONE), SQLITE_OK);
            ASSERT_EQ(file_->pMethods->xLock(file_, SQLITE_LOCK_SHARED), SQLITE_OK);
            support::SqliteFault fault;
            fault.operation = support::SqliteOperation::read;
            fault.files = support::SqliteFiles::database;
            fault.nth = nth;
            fault.error = error;
            support::arm_sqlite_fault(fault);
            int failed = 0;
            std::vector<unsigned char> page;
            // From a place of its own each time: no earlier run helps.
            int64_t first = 20 + 130 * static_cast<int64_t>(nth);
            for (int64_t p = first; p < first + 120; ++p) {
                int rc = read_page(p, &page);
                if (rc != SQLITE_OK) {
                    EXPECT_EQ(rc, error);
                    ++failed;
                } else {
                    EXPECT_EQ(page, file_page(p)) << "page " << p;
                }
            }
            unsigned injected = support::sqlite_faults_injected();
            support::disarm_sqlite_faults();
            EXPECT_EQ(injected, 1u);
            EXPECT_LE(failed, 1);
            if (failed == 0) ++absorbed;
        }
    }
    EXPECT_GT(absorbed, 0);
}

TEST_F(ReadAheadFile, TheLastPieceOfTheFileComesBackShortAndIsNotUsed) {
    sqlite3_int64 size = 0;
    ASSERT_EQ(file_->pMethods->xFileSize(file_, &size), SQLITE_OK);
    int64_t pages = size / kPage;
    std::vector<unsigned char> page;
    for (int64_t p = pages - 10; p < pages; ++p) {
        ASSERT_EQ(read_page(p, &page), SQLITE_OK);
        EXPECT_EQ(page, file_page(p)) << "page " << p;
    }
    // Past the end, the base's answer: a short read, zeros.
    EXPECT_EQ(read_page(pages, &page), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(page, std::vector<unsigned char>(kPage, 0));
}

} // namespace
