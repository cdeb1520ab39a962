// Several programs on one record file, as on a host where the board writes
// while the sysop's tools read: two real processes (the test and a forked
// partner, stepped in a fixed order through pipes) on one file. Each call
// sees the file as the other left it, an update over a stale read answers 80,
// an exclusive open holds in both directions, and a write that meets the
// other's lock answers 85 after the documented wait. One test lets a writer
// run freely beside whole-file walks instead of stepping it.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "support/partner.h"

namespace {

// The test file: 32-byte records.
//   0  name, 12 bytes, key 0: unique, modifiable, case-insensitive string
//  12  class, 8 bytes, key 1: duplicates, modifiable string
//  20  filler, 12 bytes
constexpr uint16_t kLength = 32;
constexpr int kNameLength = 12;
constexpr int kClassOffset = 12;
constexpr int kClassLength = 8;
constexpr int kRecords = 20;
constexpr uint8_t kExclusive = 0xFC; // open mode -4
constexpr uint8_t kReadOnly = 0xFE;  // open mode -2

std::vector<uint8_t> users_spec() {
    return make_spec(kLength, 2,
                     {{1, kNameLength, kKeyFlagCaseInsensitive | kKeyFlagModifiable},
                      {kClassOffset + 1, kClassLength, kKeyFlagDuplicates | kKeyFlagModifiable}});
}

std::vector<uint8_t> record_of(const std::string& name, const std::string& cls) {
    std::vector<uint8_t> r(kLength, 0);
    std::memcpy(r.data(), name.data(), name.size());
    std::memcpy(r.data() + kClassOffset, cls.data(), cls.size());
    std::memset(r.data() + kClassOffset + kClassLength, 'f', kLength - kClassOffset - kClassLength);
    return r;
}

std::string text_at(const uint8_t* r, int offset, int length) {
    const char* at = reinterpret_cast<const char*>(r) + offset;
    return std::string(at, strnlen(at, static_cast<std::size_t>(length)));
}
std::string name_of(const uint8_t* r) { return text_at(r, 0, kNameLength); }
std::string class_of(const uint8_t* r) { return text_at(r, kClassOffset, kClassLength); }

// "u00" ... "u19": names in both key and physical order.
std::string user(int i) {
    return std::string("u") + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10);
}

// One program's view of the file: its position block and buffers.
struct Program {
    uint8_t pb[128] = {};
    uint8_t record[kLength] = {};
    uint8_t key[255] = {};

    int16_t open(const std::string& path, uint8_t mode = 0) { return rm_open(pb, path, mode); }
    int16_t close() { return rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status; }
    int16_t call(uint16_t operation, uint8_t key_number = 0) {
        return rm_call(pb, operation, record, kLength, key, key_number).status;
    }
    int16_t get_equal(const std::string& name) {
        std::memset(key, 0, sizeof key);
        std::memcpy(key, name.data(), name.size());
        return call(kOpGetEqual, 0);
    }
    // The current record (read before) written back with another class.
    int16_t update_class(const std::string& cls, uint8_t key_number = 0) {
        std::memset(record + kClassOffset, 0, kClassLength);
        std::memcpy(record + kClassOffset, cls.data(), cls.size());
        return call(kOpUpdate, key_number);
    }
    int16_t insert(const std::string& name, const std::string& cls) {
        std::vector<uint8_t> r = record_of(name, cls);
        return rm_call(pb, kOpInsert, r.data(), kLength, key, 0).status;
    }
};

class ManyPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("users.dat");
        ASSERT_EQ(rm_create(path, users_spec()), 0);
        Program maker;
        ASSERT_EQ(maker.open(path), 0);
        for (int i = 0; i < kRecords; ++i) ASSERT_EQ(maker.insert(user(i), "old"), 0);
        ASSERT_EQ(maker.close(), 0);
    }

    TempDir dir;
    std::string path;
};

TEST_F(ManyPrograms, AWalkGivesTheOtherProgramsDeleteAndChangeOnTheNextCall) {
    // Every walk stands on its tenth record, far enough that rows after it
    // were read ahead; the partner then deletes the next record and changes
    // the class of the one after.
    struct Walk {
        const char* what;
        uint16_t first, next;
        int step; // +1 forward, -1 backward
    };
    // clang-format off
    const Walk walks[] = {
        {"Step Next", kOpStepFirst, kOpStepNext, +1},
        {"Get Next", kOpGetFirst, kOpGetNext, +1},
        {"Step Previous", kOpStepLast, kOpStepPrevious, -1},
        {"Get Previous", kOpGetLast, kOpGetPrevious, -1},
    };
    // clang-format on
    for (const Walk& walk : walks) {
        SetUp();
        int here = walk.step > 0 ? 9 : kRecords - 10;
        std::string deleted = user(here + walk.step);
        std::string changed = user(here + 2 * walk.step);
        support::Partner partner([&](support::Partner& self) {
            Program other;
            self.wait_for_step();
            int16_t status = other.open(path);
            if (status == 0) status = other.get_equal(deleted);
            if (status == 0) status = other.call(kOpDelete, 0);
            if (status == 0) status = other.get_equal(changed);
            if (status == 0) status = other.update_class("new");
            self.answer(status);
        });
        Program walker;
        ASSERT_EQ(walker.open(path), 0);
        ASSERT_EQ(walker.call(walk.first), 0) << walk.what;
        for (int i = 1; i < 10; ++i) ASSERT_EQ(walker.call(walk.next), 0) << walk.what;
        ASSERT_EQ(name_of(walker.record), user(here)) << walk.what;

        ASSERT_EQ(partner.step(), 0) << walk.what;
        ASSERT_EQ(walker.call(walk.next), 0) << walk.what;
        EXPECT_EQ(name_of(walker.record), changed) << walk.what;
        EXPECT_EQ(class_of(walker.record), "new") << walk.what;
        ASSERT_EQ(walker.call(walk.next), 0) << walk.what;
        EXPECT_EQ(name_of(walker.record), user(here + 3 * walk.step)) << walk.what;
        EXPECT_EQ(partner.finish(), 0);
        ASSERT_EQ(walker.close(), 0);
        std::filesystem::remove(path);
    }
}

TEST_F(ManyPrograms, GetNextFindsTheNeighbourAnotherProgramInserted) {
    support::Partner partner([&](support::Partner& self) {
        Program other;
        self.wait_for_step();
        int16_t status = other.open(path);
        if (status == 0) status = other.insert("u05a", "new");
        self.answer(status);
    });
    Program walker;
    ASSERT_EQ(walker.open(path), 0);
    ASSERT_EQ(walker.call(kOpGetFirst), 0);
    for (int i = 1; i <= 5; ++i) ASSERT_EQ(walker.call(kOpGetNext), 0);
    ASSERT_EQ(name_of(walker.record), "u05");
    ASSERT_EQ(partner.step(), 0);
    ASSERT_EQ(walker.call(kOpGetNext), 0);
    EXPECT_EQ(name_of(walker.record), "u05a");
    ASSERT_EQ(walker.call(kOpGetNext), 0);
    EXPECT_EQ(name_of(walker.record), "u06");
}

TEST_F(ManyPrograms, AStaleUpdateOrDeleteAnswers80AndKeepsTheOthersChange) {
    struct Case {
        const char* what;
        bool partner_deletes; // else it changes the class
        bool we_delete;       // else we update
        int16_t retry;        // our write after reading again
    };
    // clang-format off
    const Case cases[] = {
        {"update over their update", false, false, 0},
        {"delete over their update", false, true, 0},
        {"update over their delete", true, false, 4},  // read again: gone
        {"delete over their delete", true, true, 4},
    };
    // clang-format on
    for (const Case& c : cases) {
        SetUp();
        support::Partner partner([&](support::Partner& self) {
            Program other;
            self.wait_for_step();
            int16_t status = other.open(path);
            if (status == 0) status = other.get_equal("u07");
            if (status == 0) {
                status = c.partner_deletes ? other.call(kOpDelete, 0) : other.update_class("theirs");
            }
            self.answer(status);
            self.wait_for_step();
            // What the file holds once the test is done.
            status = other.get_equal("u07");
            self.answer(status != 0 ? status : class_of(other.record) == "theirs" ? 100
                                                                                  : 101);
        });
        Program we;
        ASSERT_EQ(we.open(path), 0);
        ASSERT_EQ(we.get_equal("u07"), 0) << c.what;
        ASSERT_EQ(partner.step(), 0) << c.what;
        EXPECT_EQ(c.we_delete ? we.call(kOpDelete, 0) : we.update_class("mine"), 80) << c.what;
        // Nothing changed: the partner sees its own write.
        EXPECT_EQ(partner.step(), c.partner_deletes ? 4 : 100) << c.what;
        // Read again, then the write goes through.
        ASSERT_EQ(we.get_equal("u07"), c.retry) << c.what;
        if (c.retry == 0) {
            EXPECT_EQ(class_of(we.record), "theirs") << c.what;
            EXPECT_EQ(c.we_delete ? we.call(kOpDelete, 0) : we.update_class("mine"), 0) << c.what;
        }
        EXPECT_EQ(partner.finish(), 0);
        ASSERT_EQ(we.close(), 0);
        std::filesystem::remove(path);
    }
}

TEST_F(ManyPrograms, AnotherPositionBlockOfTheSameProgramMakesAReadStaleToo) {
    Program first;
    Program second;
    ASSERT_EQ(first.open(path), 0);
    ASSERT_EQ(second.open(path), 0);
    ASSERT_EQ(first.get_equal("u03"), 0);
    ASSERT_EQ(second.get_equal("u03"), 0);
    ASSERT_EQ(second.update_class("second"), 0);
    EXPECT_EQ(first.update_class("first"), 80);
    // Its own update does not make its own read stale.
    ASSERT_EQ(second.update_class("again"), 0);
    ASSERT_EQ(first.get_equal("u03"), 0);
    EXPECT_EQ(class_of(first.record), "again");
    EXPECT_EQ(first.update_class("first"), 0);
    EXPECT_EQ(first.update_class("twice"), 0);
}

TEST_F(ManyPrograms, AnExclusiveOpenKeepsOtherProgramsOutBothWays) {
    {
        // We hold it exclusively: every open of the partner answers 85.
        support::Partner partner([&](support::Partner& self) {
            for (uint8_t mode : {uint8_t{0}, kReadOnly, kExclusive, uint8_t{0}}) {
                self.wait_for_step();
                Program other;
                int16_t status = other.open(path, mode);
                if (status == 0) status = other.close();
                self.answer(status);
            }
        });
        Program owner;
        ASSERT_EQ(owner.open(path, kExclusive), 0);
        EXPECT_EQ(partner.step(), 85);
        EXPECT_EQ(partner.step(), 85);
        EXPECT_EQ(partner.step(), 85);
        ASSERT_EQ(owner.close(), 0);
        EXPECT_EQ(partner.step(), 0); // released at Close
    }
    {
        // The partner has it open: our exclusive open answers 85, a normal one 0.
        support::Partner partner([&](support::Partner& self) {
            Program other;
            self.wait_for_step();
            self.answer(other.open(path));
            self.wait_for_step();
            self.answer(other.close());
        });
        ASSERT_EQ(partner.step(), 0);
        Program we;
        EXPECT_EQ(we.open(path, kExclusive), 85);
        ASSERT_EQ(we.open(path), 0);
        ASSERT_EQ(we.close(), 0);
        ASSERT_EQ(partner.step(), 0);
        EXPECT_EQ(we.open(path, kExclusive), 0);
        ASSERT_EQ(we.close(), 0);
    }
    {
        // A program that ends without closing lets go too.
        support::Partner partner([&](support::Partner& self) {
            Program other;
            self.wait_for_step();
            self.answer(other.open(path, kExclusive));
            self.wait_for_step();
            ::_exit(0);
        });
        ASSERT_EQ(partner.step(), 0);
        Program we;
        EXPECT_EQ(we.open(path), 85);
        partner.step();
        partner.finish();
        EXPECT_EQ(we.open(path), 0);
        ASSERT_EQ(we.close(), 0);
    }
}

TEST_F(ManyPrograms, CreateDoesNotReplaceAFileAnotherProgramHasOpen) {
    support::Partner partner([&](support::Partner& self) {
        Program other;
        self.wait_for_step();
        self.answer(other.open(path, kReadOnly));
        self.wait_for_step();
        self.answer(other.close());
    });
    ASSERT_EQ(partner.step(), 0);
    EXPECT_EQ(rm_create(path, users_spec()), 85);
    Program we;
    ASSERT_EQ(we.open(path), 0);
    EXPECT_EQ(we.get_equal(user(7)), 0); // still the file with its records
    ASSERT_EQ(we.close(), 0);
    ASSERT_EQ(partner.step(), 0);
    EXPECT_EQ(rm_create(path, users_spec()), 0);
}

TEST_F(ManyPrograms, AWriteThatMeetsAnotherProgramsLockAnswers85AfterTheWait) {
    // The partner stands in the middle of a write with SQLite's own lock:
    // reserved (between its first change and its commit) or exclusive (while
    // its commit writes the file).
    struct Case {
        const char* lock;
        int16_t read; // a read meanwhile
    };
    const Case cases[] = {{"BEGIN IMMEDIATE", 0}, {"BEGIN EXCLUSIVE", 85}};
    for (const Case& c : cases) {
        support::Partner partner([&](support::Partner& self) {
            sqlite3* db = nullptr;
            self.wait_for_step();
            int rc = sqlite3_open(path.c_str(), &db);
            if (rc == SQLITE_OK) rc = sqlite3_exec(db, c.lock, nullptr, nullptr, nullptr);
            self.answer(rc);
            self.wait_for_step();
            rc = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            self.answer(rc);
        });
        Program we;
        ASSERT_EQ(we.open(path), 0);
        ASSERT_EQ(partner.step(), SQLITE_OK) << c.lock;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(we.insert("late", "new"), 85) << c.lock;
        double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The documented wait is 2 seconds: at least that, and no hang.
        EXPECT_GE(waited, 1.9) << c.lock;
        EXPECT_LT(waited, 10.0) << c.lock;
        EXPECT_EQ(we.call(kOpStepFirst), c.read) << c.lock;
        ASSERT_EQ(partner.step(), SQLITE_OK) << c.lock;
        EXPECT_EQ(we.insert("late", "new"), 0) << c.lock;
        ASSERT_EQ(we.get_equal("late"), 0);
        ASSERT_EQ(we.call(kOpDelete, 0), 0);
        ASSERT_EQ(we.close(), 0);
        EXPECT_EQ(partner.finish(), 0);
    }
}

TEST_F(ManyPrograms, WalksBesideAFreeRunningWriterNeverGiveAnOlderRecordThanCommitted) {
    // 20,000 records over hundreds of pages: every walk reads many batches,
    // each read ahead in pieces, while another program, running freely,
    // changes records in place (a version in the filler) and inserts new
    // ones (splitting pages). After each update the writer publishes the
    // version it committed. Every record a call gives is at least the
    // version committed before the call; every call answers 0 until the end,
    // no record comes twice and none of the first 20,000 is missed.
    constexpr int kMany = 20000;
    constexpr int kWalks = 4;
    constexpr uint32_t kMostWrites = 1000000; // the writer stops when told, or here
    constexpr int kVersionOffset = kClassOffset + kClassLength;
    auto many = [](const char* prefix, int i) {
        char name[kNameLength + 1];
        std::snprintf(name, sizeof name, "%s%05d", prefix, i);
        return std::string(name);
    };
    auto version_of = [&](const uint8_t* r) {
        uint32_t v;
        std::memcpy(&v, r + kVersionOffset, sizeof v);
        return v;
    };
    {
        Program maker;
        ASSERT_EQ(maker.open(path), 0);
        ASSERT_EQ(maker.call(kOpBeginTransaction), 0);
        for (int i = 0; i < kMany; ++i) {
            std::vector<uint8_t> r = record_of(many("n", i), "old");
            std::memset(r.data() + kVersionOffset, 0, sizeof(uint32_t));
            ASSERT_EQ(rm_call(maker.pb, kOpInsert, r.data(), kLength, maker.key, 0).status, 0);
        }
        ASSERT_EQ(maker.call(kOpEndTransaction), 0);
        ASSERT_EQ(maker.close(), 0);
    }
    // Shared with the writer: the version committed for every record, then
    // the writes made so far and the word to stop.
    constexpr std::size_t kShared = (kMany + 2) * sizeof(uint32_t);
    struct Mapping {
        void* at;
        ~Mapping() {
            if (at != MAP_FAILED) ::munmap(at, kShared);
        }
    } shared{::mmap(nullptr, kShared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)};
    ASSERT_NE(shared.at, MAP_FAILED);
    auto* committed = static_cast<std::atomic<uint32_t>*>(shared.at);
    std::atomic<uint32_t>& writes = committed[kMany];
    std::atomic<uint32_t>& stop = committed[kMany + 1];
    pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        Program they;
        if (they.open(path, 0xFF) != 0) ::_exit(3); // accelerated: no syncs
        for (uint32_t i = 1; i <= kMostWrites && stop.load() == 0; ++i, writes.store(i)) {
            if (i % 3 == 0) {
                if (they.insert(many("w", static_cast<int>(i)), "new") != 0) ::_exit(4);
                continue;
            }
            int k = static_cast<int>((i * 7919u) % kMany);
            if (they.get_equal(many("n", k)) != 0) ::_exit(5);
            std::memcpy(they.record + kVersionOffset, &i, sizeof i);
            if (they.call(kOpUpdate, 0) != 0) ::_exit(6);
            committed[k].store(i);
        }
        ::_exit(they.close() == 0 ? 0 : 7);
    }
    // However the test ends, the writer is told to stop and waited for.
    struct Stopper {
        std::atomic<uint32_t>& stop;
        pid_t writer;
        int status = -1;
        int finish() {
            stop.store(1);
            if (writer > 0 && ::waitpid(writer, &status, 0) == writer) writer = 0;
            return status;
        }
        ~Stopper() { finish(); }
    } stopper{stop, writer};
    Program we;
    ASSERT_EQ(we.open(path), 0);
    uint32_t writes_before = 0;
    for (int walks = 0; walks < kWalks; ++walks) {
        if (walks == 1) writes_before = writes.load();
        std::set<std::string> names;
        int seen_first = 0;
        int next = 0; // the record the next call should give, or -1
        uint32_t at_least = committed[0].load();
        int16_t answer = we.call(kOpStepFirst);
        for (; answer == 0; answer = we.call(kOpStepNext)) {
            std::string name = name_of(we.record);
            ASSERT_TRUE(names.insert(name).second) << "walk " << walks << " gave " << name << " twice";
            if (name[0] == 'n') {
                ++seen_first;
                int index = std::stoi(name.substr(1));
                if (index == next) {
                    ASSERT_GE(version_of(we.record), at_least) << "walk " << walks << ", " << name;
                }
                next = index + 1 < kMany ? index + 1 : -1;
            } else {
                next = -1;
            }
            if (next >= 0) at_least = committed[next].load();
        }
        ASSERT_EQ(answer, 9) << "walk " << walks;
        EXPECT_EQ(seen_first, kMany) << "walk " << walks;
    }
    // The writer wrote all through the last walks.
    EXPECT_GT(writes.load(), writes_before);
    int status = stopper.finish();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(we.close(), 0);
}

TEST_F(ManyPrograms, AWalkInTheLogGivesOtherProgramsChangesAheadAndOnlyThose) {
    // The file in the write-ahead log (the partner has it open and wrote),
    // the walker stands on record 1003 of 6000, the first of a batch read
    // ahead (batches grow 1, 2, 4 ... from the first of the file's 6020). The partner then changes one record far ahead, past what the
    // walker holds (its next read must give the new bytes), and in another
    // commit deletes 300 records just ahead (whole leaves freed) and changes
    // the class of one after them: the walker gives none of the deleted, the
    // changed one with its new class, and every other record once.
    constexpr int kMany = 6000;
    auto many = [](int i) {
        char name[kNameLength + 1];
        std::snprintf(name, sizeof name, "n%05d", i);
        return std::string(name);
    };
    {
        Program maker;
        ASSERT_EQ(maker.open(path), 0);
        ASSERT_EQ(maker.call(kOpBeginTransaction), 0);
        for (int i = 0; i < kMany; ++i) ASSERT_EQ(maker.insert(many(i), "old"), 0);
        ASSERT_EQ(maker.call(kOpEndTransaction), 0);
        ASSERT_EQ(maker.close(), 0);
    }
    constexpr int kHere = 1003;
    constexpr int kFar = 5000;
    constexpr int kDeletedFrom = 1100;
    constexpr int kDeletedTo = 1400; // not included
    constexpr int kChanged = 1500;
    support::Partner partner([&](support::Partner& self) {
        Program other;
        self.wait_for_step();
        // Open and write: the file goes to the log and stays there.
        int16_t status = other.open(path);
        if (status == 0) status = other.get_equal(user(0));
        if (status == 0) status = other.update_class("first");
        self.answer(status);
        self.wait_for_step();
        status = other.get_equal(many(kFar));
        if (status == 0) status = other.update_class("far");
        self.answer(status);
        self.wait_for_step();
        status = other.call(kOpBeginTransaction);
        for (int i = kDeletedFrom; i < kDeletedTo && status == 0; ++i) {
            status = other.get_equal(many(i));
            if (status == 0) status = other.call(kOpDelete, 0);
        }
        if (status == 0) status = other.get_equal(many(kChanged));
        if (status == 0) status = other.update_class("new");
        if (status == 0) status = other.call(kOpEndTransaction);
        self.answer(status);
        self.wait_for_step();
        self.answer(other.close());
    });
    ASSERT_EQ(partner.step(), 0);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    Program walker;
    ASSERT_EQ(walker.open(path), 0);
    // The first 20 records are the fixture's; then n00000 on.
    std::set<std::string> names;
    int16_t answer = walker.call(kOpStepFirst);
    while (answer == 0 && name_of(walker.record) != many(kHere)) {
        names.insert(name_of(walker.record));
        answer = walker.call(kOpStepNext);
    }
    ASSERT_EQ(answer, 0);
    names.insert(name_of(walker.record));
    ASSERT_EQ(partner.step(), 0); // the far record changed
    ASSERT_EQ(partner.step(), 0); // the deletes and the change just ahead
    for (answer = walker.call(kOpStepNext); answer == 0; answer = walker.call(kOpStepNext)) {
        std::string name = name_of(walker.record);
        ASSERT_TRUE(names.insert(name).second) << name << " twice";
        if (name[0] != 'n') continue;
        int i = std::stoi(name.substr(1));
        ASSERT_FALSE(i >= kDeletedFrom && i < kDeletedTo) << name << " was deleted";
        const char* expected = i == kChanged ? "new" : i == kFar ? "far" : "old";
        ASSERT_EQ(class_of(walker.record), expected) << name;
    }
    EXPECT_EQ(answer, 9);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kRecords + kMany - (kDeletedTo - kDeletedFrom)));
    ASSERT_EQ(partner.step(), 0);
    EXPECT_EQ(partner.finish(), 0);
    ASSERT_EQ(walker.close(), 0);
}

} // namespace
