// userfile compact, run as a child program: a user file of records stored
// whole (made in format 2), and one of format 3 (records compressed, key
// entries in the records row), come out compressed in format 4 with every
// record, position, key entry, insertion sequence, change counter and count as
// they were, its permission bits kept and nothing left beside it; every
// refusal leaves the file byte for byte as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/older_formats.h"
#include "support/user_csv.h"
#include "support/temp_folder.h"

namespace {

using support::read_file;
using support::write_file;

const std::string& kHeader = support::kUserCsvHeader;

// Every row `sql` gives, one line each, columns separated by blanks.
std::string answer(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
            while (sqlite3_step(q) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(q); ++c) {
                    const unsigned char* text = sqlite3_column_text(q, c);
                    out += (c > 0 ? " " : "") +
                           std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "-");
                }
                out += "\n";
            }
        } else {
            out = sqlite3_errmsg(db);
        }
        sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return out;
}

// Runs the statements `sql` on the file at `path`; true when all ran.
bool execute(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Everything of a user file but its records' stored bytes: positions, key
// entries, sequences, change counters (the seal's first 8 bytes), counts.
const char* const kKept =
    "SELECT r.position, hex(e0.k), e0.s, hex(e1.k), e1.s, r.s1, "
    "hex(substr(r.data, length(r.data) - 11, 8)) FROM records AS r "
    "LEFT JOIN key0 AS e0 ON e0.position = r.position "
    "LEFT JOIN key1 AS e1 ON e1.position = r.position ORDER BY r.position";

class CompactTest : public ::testing::Test {
protected:
    support::ChildRun userfile(const std::vector<std::string>& args) {
        support::ChildOptions options;
        options.folder = dir_;
        return support::run_child(std::string(CORVANE_BIN_DIR) + "/userfile", args, options);
    }

    // A user file as versions before compression made it: format 2, no file
    // flags, then filled (the import's open brings it to format 4, its
    // records whole).
    void make_format_2_file(int users) {
        ASSERT_EQ(userfile({"create", "users.dat"}).status, 0);
        ASSERT_TRUE(support::make_older_format(path(), 2));
        ASSERT_TRUE(execute(path(), "UPDATE file_specification SET file_flags = 0"));
        std::string csv = kHeader;
        for (int i = 1; i <= users; ++i) {
            csv += "user" + std::to_string(i) + "," + (i % 3 ? "USER" : "NEW") + "," +
                   std::to_string(i % 365) + "," + std::to_string(i * 7) + ",-" +
                   std::to_string(i) + ",0\r\n";
        }
        write_file(dir_ / "in.csv", csv);
        ASSERT_EQ(userfile({"import", "users.dat", "in.csv"}).status, 0);
        // Positions with a gap and a sequence out of insertion order, as
        // deletes and an update of a class leave them (a save and a load
        // would not keep them): what the record manager's writes would do.
        ASSERT_TRUE(execute(path(),
               "DELETE FROM records WHERE position IN (5, 6);"
               "DELETE FROM key0 WHERE position IN (5, 6);"
               "DELETE FROM key1 WHERE position IN (5, 6);"
               "UPDATE statistics SET records = records - 2, u0 = u0 - 2;"
               "UPDATE records SET s1 = 999999 WHERE position = 10;"
               "UPDATE key1 SET s = 999999 WHERE position = 10;"
               "UPDATE file_specification SET next_sequence = 1000000"));
    }

    std::string path() const { return (dir_ / "users.dat").string(); }

    support::TempFolder folder_;
    std::filesystem::path dir_ = folder_.path();
};

TEST_F(CompactTest, AFileOfRecordsStoredWholeComesOutCompressedWithEverythingElseAsItWas) {
    make_format_2_file(2000);
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    support::ChildRun before_check = userfile({"check", "users.dat"});
    // The import's open brought it to format 4; its records stay whole.
    EXPECT_NE(before_check.out.find("users.dat: format 4, records stored whole"), std::string::npos)
        << before_check.out;
    const std::string exported = userfile({"export", "users.dat"}).out;
    const std::string kept = answer(path(), kKept);
    const std::string counts = answer(path(), "SELECT * FROM statistics");
    const std::string next = answer(path(), "SELECT next_sequence FROM file_specification");
    const auto size_before = std::filesystem::file_size(path());

    support::ChildRun run = userfile({"compact", "users.dat"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("users.dat: 1998 records rewritten compressed (format 4)", 0), 0u)
        << run.out;
    EXPECT_EQ(answer(path(), "SELECT format, file_flags FROM file_specification"), "4 8\n");
    EXPECT_EQ(answer(path(), kKept), kept);
    EXPECT_EQ(answer(path(), "SELECT * FROM statistics"), counts);
    EXPECT_EQ(answer(path(), "SELECT next_sequence FROM file_specification"), next);
    EXPECT_EQ(userfile({"export", "users.dat"}).out, exported);
    EXPECT_LT(std::filesystem::file_size(path()) * 2, size_before);
    struct stat info;
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    support::ChildRun after_check = userfile({"check", "users.dat"});
    EXPECT_EQ(after_check.status, 0) << after_check.out;
    EXPECT_NE(after_check.out.find("format 4, records stored compressed"), std::string::npos);
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "users.dat" || name == "in.csv") << name;
    }
    // Compressed already: left as it is.
    const std::string bytes = read_file(dir_ / "users.dat");
    support::ChildRun again = userfile({"compact", "users.dat"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "users.dat: compressed already (format 4), left as it is\n");
    EXPECT_EQ(read_file(dir_ / "users.dat"), bytes);
}

TEST_F(CompactTest, AFileOfFormat3ComesOutInFormat4WithEveryKeyEntryAndSmaller) {
    make_format_2_file(2000);
    ASSERT_EQ(userfile({"compact", "users.dat"}).status, 0);
    const std::string exported = userfile({"export", "users.dat"}).out;
    const std::string kept = answer(path(), kKept);
    const std::string counts = answer(path(), "SELECT * FROM statistics");
    // As the version before key tables kept it: compressed records, the
    // key entries in the records row.
    ASSERT_TRUE(support::make_older_format(path(), 3));
    const std::string format_3 = read_file(dir_ / "users.dat");
    support::ChildRun before_check = userfile({"check", "users.dat"});
    EXPECT_EQ(before_check.status, 0) << before_check.out;
    EXPECT_NE(before_check.out.find("users.dat: format 3, records stored compressed"),
              std::string::npos)
        << before_check.out;
    const auto size_before = std::filesystem::file_size(path());

    support::ChildRun run = userfile({"compact", "users.dat"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("users.dat: 1998 records rewritten compressed (format 4)", 0), 0u)
        << run.out;
    EXPECT_EQ(answer(path(), kKept), kept);
    EXPECT_EQ(answer(path(), "SELECT * FROM statistics"), counts);
    EXPECT_EQ(userfile({"export", "users.dat"}).out, exported);
    EXPECT_LT(std::filesystem::file_size(path()), size_before);
    support::ChildRun after_check = userfile({"check", "users.dat"});
    EXPECT_EQ(after_check.status, 0) << after_check.out;
    EXPECT_NE(after_check.out.find("format 4, records stored compressed"), std::string::npos);
    const auto size_compacted = std::filesystem::file_size(path());

    // Brought to format 4 by an open instead, the file keeps the old
    // tables' pages free; a compact rewrites it without them.
    write_file(dir_ / "users.dat", format_3);
    ASSERT_EQ(userfile({"stat", "users.dat"}).status, 0);
    ASSERT_EQ(answer(path(), "SELECT format FROM file_specification"), "4\n");
    EXPECT_NE(answer(path(), "PRAGMA freelist_count"), "0\n");
    EXPECT_EQ(answer(path(), kKept), kept);
    support::ChildRun again = userfile({"compact", "users.dat"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.rfind("users.dat: 1998 records rewritten compressed (format 4)", 0), 0u)
        << again.out;
    EXPECT_EQ(answer(path(), kKept), kept);
    EXPECT_EQ(answer(path(), "PRAGMA freelist_count"), "0\n");
    EXPECT_EQ(std::filesystem::file_size(path()), size_compacted);
}

TEST_F(CompactTest, EveryRefusalLeavesTheFileAsItWas) {
    make_format_2_file(50);
    const std::string sound = read_file(dir_ / "users.dat");
    std::string damaged = sound;
    std::size_t user7 = damaged.find(std::string("user7") + '\0'); // a record, not a key
    ASSERT_NE(user7, std::string::npos);
    damaged[user7 + 300] = static_cast<char>(damaged[user7 + 300] ^ 0x10);
    struct Row {
        const char* what;
        std::string file;   // users.dat's bytes before
        bool leftover;      // a users.dat.compact lies there before
        std::string error;  // what standard error tells
    };
    // clang-format off
    const Row rows[] = {
        {"a damaged record", damaged, false,
         "userfile: users.dat: the records cannot be copied: the record at position 7 is "
         "damaged; the file is as it was\n"},
        {"a new file left by an earlier compact", sound, true,
         "userfile: users.dat: users.dat.compact exists (left by an earlier compact?): "
         "remove it first; the file is as it was\n"},
    };
    // clang-format on
    for (const Row& row : rows) {
        write_file(dir_ / "users.dat", row.file);
        std::filesystem::remove(dir_ / "users.dat.compact");
        if (row.leftover) write_file(dir_ / "users.dat.compact", "mine");
        support::ChildRun run = userfile({"compact", "users.dat"});
        EXPECT_EQ(run.status, 1) << row.what;
        EXPECT_EQ(run.err, row.error) << row.what;
        EXPECT_EQ(read_file(dir_ / "users.dat"), row.file) << row.what;
        EXPECT_EQ(std::filesystem::exists(dir_ / "users.dat.compact"), row.leftover) << row.what;
    }
    support::ChildRun missing = userfile({"compact", "nothing.dat"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "userfile: nothing.dat: no such file\n");
}

} // namespace
