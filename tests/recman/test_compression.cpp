// Compressed files: the record coding on its own (round trips, the room it
// may write, damaged codings), and a file whose flags ask for compression as
// a caller and the file see it: the caller gets whole records with the same
// lengths and statuses, Stat answers the flags as created, the file holds
// each record coded (from format 3) under a seal over the stored bytes, and a
// file of format 2 keeps its records whole whatever its flags.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "recman/checksum.h"
#include "recman/record_coding.h"
#include "support/older_formats.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes filled(std::size_t length, uint8_t value) { return Bytes(length, value); }

Bytes concatenated(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes random_bytes(std::size_t length, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(length);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

Bytes encoded(const Bytes& record) {
    Bytes out(coded_room(record.size()));
    out.resize(encode_record(record.data(), record.size(), out.data()));
    return out;
}

TEST(RecordCoding, EveryRecordComesBackWholeWithinTheRoomAndRunsMakeItSmall) {
    struct Row {
        const char* what;
        Bytes record;
        std::size_t at_most; // coded bytes
    };
    // clang-format off
    const Row rows[] = {
        {"empty", {}, 0},
        {"one zero", {0}, 2},
        {"two zeros stay literal", {7, 0, 0, 7}, 5},
        {"three zeros are a run", {7, 0, 0, 0, 7}, 5},
        {"62 zeros: the longest short run", filled(62, 0), 1},
        {"63 zeros: a length byte", filled(63, 0), 2},
        {"318 zeros: the longest length byte", filled(318, 0), 2},
        {"319 zeros: a length word", filled(319, 0), 3},
        {"65535 zeros", filled(65535, 0), 3},
        {"four blanks stay literal", {1, ' ', ' ', ' ', ' ', 1}, 7},
        {"five blanks are a repeat", {1, ' ', ' ', ' ', ' ', ' ', 1}, 6},
        {"a user record", concatenated({Bytes{'b', 'o', 'b'}, filled(253, 0), Bytes{'V', 'I', 'P'},
                                        filled(17, 0), Bytes{5, 0, 0, 0, 10, 0, 0, 0},
                                        filled(54, 0)}), 30},
        {"62 literal bytes", random_bytes(62, 1), 63},
        {"63 literal bytes", random_bytes(63, 2), 65},
        {"random bytes", random_bytes(4088, 3), 4088 + 3},
        {"65535 random bytes", random_bytes(65535, 4), 65535 + 3},
        {"zeros and bytes by turns", concatenated({filled(3, 0), Bytes{9}, filled(3, 0), Bytes{9},
                                                   filled(300, 0xFF), random_bytes(400, 5)}), 420},
    };
    // clang-format on
    for (const Row& row : rows) {
        Bytes coded = encoded(row.record);
        EXPECT_LE(coded.size(), row.at_most) << row.what;
        EXPECT_LE(coded.size(), coded_room(row.record.size())) << row.what;
        EXPECT_EQ(decoded_length(coded.data(), coded.size()), static_cast<long>(row.record.size()))
            << row.what;
        // Decoded into every room from none to more than the record: the
        // room's bytes and never one past them.
        for (std::size_t room : {std::size_t{0}, std::size_t{1}, row.record.size() / 2,
                                 row.record.size(), row.record.size() + 5}) {
            Bytes out(room + 16, 0xA5);
            long length = decode_record(coded.data(), coded.size(), out.data(), room);
            EXPECT_EQ(length, static_cast<long>(row.record.size())) << row.what;
            std::size_t given = std::min(room, row.record.size());
            EXPECT_TRUE(std::equal(row.record.begin(), row.record.begin() + static_cast<long>(given),
                                   out.begin()))
                << row.what << " room " << room;
            for (std::size_t i = given; i < out.size(); ++i) {
                ASSERT_EQ(out[i], 0xA5) << row.what << " room " << room << " byte " << i;
            }
        }
        // The decoder in whole pieces, into room for the record only, from a
        // coding with nothing after it: the record and its length, and never
        // a byte written past it nor read past the coding (whatever its
        // pieces' size). Expecting a record shorter or longer, it answers the
        // record's own length and writes only the room it expects.
        {
            const Bytes exact(coded);
            Bytes out(row.record.size() + 16, 0xA5);
            EXPECT_EQ(decode_whole_record(exact.data(), exact.size(), out.data(), row.record.size()),
                      static_cast<long>(row.record.size()))
                << row.what;
            EXPECT_TRUE(std::equal(row.record.begin(), row.record.end(), out.begin())) << row.what;
            for (std::size_t i = row.record.size(); i < out.size(); ++i) {
                ASSERT_EQ(out[i], 0xA5) << row.what << " byte " << i;
            }
            for (std::size_t expected : {row.record.size() / 2, row.record.size() + 20}) {
                Bytes other(expected + 16, 0xA5);
                EXPECT_EQ(decode_whole_record(exact.data(), exact.size(), other.data(), expected),
                          static_cast<long>(row.record.size()))
                    << row.what << " expecting " << expected;
                for (std::size_t i = expected; i < other.size(); ++i) {
                    ASSERT_EQ(other[i], 0xA5) << row.what << " expecting " << expected;
                }
            }
        }
        // Each byte's place in the coding: a literal byte is that byte, and
        // a flip there changes the record the coding gives.
        for (std::size_t offset = 0; offset < row.record.size(); offset += 1 + offset / 3) {
            long at = coded_offset(coded.data(), coded.size(), offset);
            ASSERT_GE(at, 0) << row.what;
            ASSERT_LT(static_cast<std::size_t>(at), coded.size()) << row.what;
            Bytes flipped = coded;
            flipped[static_cast<std::size_t>(at)] ^= 0x01;
            Bytes out(row.record.size() + 4);
            long length = decode_record(flipped.data(), flipped.size(), out.data(), out.size());
            out.resize(length < 0 ? 0 : std::min(out.size(), static_cast<std::size_t>(length)));
            EXPECT_NE(out, row.record) << row.what << " offset " << offset;
        }
        EXPECT_EQ(coded_offset(coded.data(), coded.size(), row.record.size()),
                  static_cast<long>(coded.size()))
            << row.what;
    }
}

TEST(RecordCoding, DamagedCodingsAreToldAndNothingIsWrittenPastTheRoom) {
    struct Row {
        const char* what;
        Bytes coded;
    };
    // clang-format off
    const Row rows[] = {
        {"a run of the unused kind", {0xC0}},
        {"a literal cut short", {0x05, 'a', 'b'}},
        {"a length byte missing", {0x7E}},
        {"a length word cut", {0x7F, 0x10}},
        {"a length word of zero", {0x7F, 0x00, 0x00}},
        {"a repeat without its byte", {0x84}},
        {"more than a record may hold", {0x7F, 0xFF, 0xFF, 0x40}},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(decoded_length(row.coded.data(), row.coded.size()), kCodingDamaged) << row.what;
        Bytes out(8 + 16, 0xA5);
        EXPECT_EQ(decode_record(row.coded.data(), row.coded.size(), out.data(), 8), kCodingDamaged)
            << row.what;
        for (std::size_t i = 8; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << row.what;
        Bytes whole(8 + 16, 0xA5);
        EXPECT_EQ(decode_whole_record(row.coded.data(), row.coded.size(), whole.data(), 8),
                  kCodingDamaged)
            << row.what;
        for (std::size_t i = 8; i < whole.size(); ++i) ASSERT_EQ(whole[i], 0xA5) << row.what;
    }
}

// A random series of runs: mostly short ones of each kind (zero runs next
// to each other and after short literals included), some with a length
// byte or word, and, where `damage` asks, a run of the unused kind or a
// coding cut anywhere.
Bytes random_coding(std::mt19937& random, bool damage) {
    Bytes coded;
    int runs = static_cast<int>(random() % 24);
    for (int i = 0; i < runs; ++i) {
        uint8_t kind = static_cast<uint8_t>((random() % 3) << 6);
        std::size_t length;
        switch (random() % 8) {
        case 0: length = 63 + random() % 256; break;   // a length byte
        case 1: length = 319 + random() % 700; break;  // a length word
        default: length = 1 + random() % 40; break;    // short, around a piece
        }
        if (length <= 62) {
            coded.push_back(static_cast<uint8_t>(kind | (length - 1)));
        } else if (length <= 318) {
            coded.push_back(static_cast<uint8_t>(kind | 62));
            coded.push_back(static_cast<uint8_t>(length - 63));
        } else {
            coded.push_back(static_cast<uint8_t>(kind | 63));
            coded.push_back(static_cast<uint8_t>(length & 0xFF));
            coded.push_back(static_cast<uint8_t>(length >> 8));
        }
        if (kind == 0x00) {
            for (std::size_t b = 0; b < length; ++b) coded.push_back(static_cast<uint8_t>(random()));
        } else if (kind == 0x80) {
            coded.push_back(static_cast<uint8_t>(random()));
        }
    }
    if (damage && !coded.empty()) {
        if (random() % 2 == 0) {
            coded[random() % coded.size()] |= 0xC0;
        } else {
            coded.resize(random() % coded.size());
        }
    }
    return coded;
}

TEST(RecordCoding, TheWholeRecordDecoderAnswersAsTheDecoderForRandomCodings) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 4000; ++round) {
        const Bytes coded = random_coding(random, round % 3 == 0);
        Bytes reference(kMaxDecodedLength);
        long found = decode_record(coded.data(), coded.size(), reference.data(), reference.size());
        std::size_t whole = found < 0 ? 0 : static_cast<std::size_t>(found);
        // Expecting the record's own length, less and more: the same answer,
        // the record where it is expected, never a byte past the room. The
        // room starts as other bytes, so a byte left unwritten shows.
        for (std::size_t expected : {whole, whole / 2, whole + 1 + random() % 40,
                                     std::size_t{random() % 400}}) {
            Bytes out(expected + 64);
            for (uint8_t& b : out) b = static_cast<uint8_t>(random() | 1);
            const Bytes before = out;
            long answer = decode_whole_record(coded.data(), coded.size(), out.data(), expected);
            ASSERT_EQ(answer, found) << "round " << round << " expecting " << expected;
            if (answer == static_cast<long>(expected)) {
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(expected),
                                       reference.begin()))
                    << "round " << round;
            }
            ASSERT_TRUE(std::equal(out.begin() + static_cast<long>(expected), out.end(),
                                   before.begin() + static_cast<long>(expected)))
                << "round " << round << " expecting " << expected;
        }
    }
}

// ------------------------------------------------------------ the engine

// 64-byte records: a 20-byte name (key 0, unique), a 2-byte number with
// autoincrement (key 1), the rest free.
constexpr uint16_t kLength = 64;
constexpr uint16_t kCompression = 0x0008;
constexpr uint16_t kVariable = 0x0001;

std::vector<uint8_t> spec(uint16_t file_flags) {
    return make_spec(kLength, 2, {{1, 20, 0x0100 | 0x0400, 11}, {21, 2, 0x0100, 15}}, file_flags);
}

// A record named `name`, numbered `number` (0: the next, autoincrement),
// its free bytes from offset 40 `fill`.
Bytes record_of(const std::string& name, std::size_t length, uint8_t fill, uint8_t number) {
    Bytes r(length, 0);
    std::memcpy(r.data(), name.data(), name.size());
    r[20] = number;
    for (std::size_t i = 40; i < length; ++i) r[i] = fill;
    return r;
}

// Runs `sql` on the file at `path` and gives its first column of each row.
std::vector<std::string> sql_column(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sql;
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(q, 0);
        out.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

class Compressed : public ::testing::Test {
protected:
    TempDir dir;
    uint8_t pb[128] = {};
    uint8_t key[255] = {};

    int16_t insert(Bytes record) {
        return rm_call(pb, kOpInsert, record.data(), static_cast<uint16_t>(record.size()), key, 0)
            .status;
    }
};

TEST_F(Compressed, CallersSeeWholeRecordsWithTheirLengthsAndStatAnswersTheFlagsAsCreated) {
    for (uint16_t flags : {uint16_t{kCompression}, uint16_t{kCompression | kVariable}}) {
        SCOPED_TRACE(flags);
        std::string path = dir.file("c" + std::to_string(flags) + ".dat");
        ASSERT_EQ(rm_create(path, spec(flags)), 0);
        ASSERT_EQ(rm_open(pb, path), 0);
        bool variable = (flags & kVariable) != 0;
        // clang-format off
        const Bytes records[] = {
            record_of("amy", kLength, 0, 1),
            record_of("bo", variable ? 300 : kLength, ' ', 2),
            record_of("cy", variable ? 2000 : kLength, 0x77, 3),
        };
        // clang-format on
        for (const Bytes& r : records) ASSERT_EQ(insert(r), 0);

        // Every record whole, then cut to a shorter buffer with 22.
        uint8_t out[2100];
        std::size_t n = 0;
        for (Answer a = rm_call(pb, kOpStepFirst, out, sizeof out, key, 0); a.status == 0;
             a = rm_call(pb, kOpStepNext, out, sizeof out, key, 0), ++n) {
            ASSERT_LT(n, 3u);
            EXPECT_EQ(a.length, records[n].size());
            EXPECT_TRUE(std::equal(records[n].begin(), records[n].end(), out)) << n;
        }
        EXPECT_EQ(n, 3u);
        std::memset(out, 0xA5, sizeof out);
        std::memcpy(key, "cy", 3);
        Answer cut = rm_call(pb, kOpGetEqual, out, 30, key, 0);
        EXPECT_EQ(cut.status, 22);
        EXPECT_EQ(cut.length, 30);
        EXPECT_TRUE(std::equal(records[2].begin(), records[2].begin() + 30, out));
        EXPECT_EQ(out[30], 0xA5);

        // An update that makes the record smaller, and one back.
        Bytes smaller = record_of("cy", kLength, 0, 3);
        ASSERT_EQ(rm_call(pb, kOpGetEqual, out, sizeof out, key, 0).status, 0);
        ASSERT_EQ(rm_call(pb, kOpUpdate, smaller.data(), kLength, key, 0).status, 0);
        Answer again = rm_call(pb, kOpGetEqual, out, sizeof out, key, 0);
        EXPECT_EQ(again.length, kLength);
        EXPECT_TRUE(std::equal(smaller.begin(), smaller.end(), out));

        // Autoincrement: the highest number is read out of a coded record.
        uint8_t stat[256];
        Answer st = rm_call(pb, kOpStat, stat, sizeof stat, key, 0);
        ASSERT_EQ(st.status, 0);
        EXPECT_EQ(stat[10] | stat[11] << 8, flags);
        EXPECT_EQ(stat[6], 3);
        Bytes numbered = record_of("dee", kLength, 0, 41);
        ASSERT_EQ(insert(numbered), 0);
        Bytes next = record_of("ed", kLength, 0, 0);
        ASSERT_EQ(rm_call(pb, kOpInsert, next.data(), kLength, key, 1).status, 0);
        EXPECT_EQ(key[0], 42);
        EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

        // The file holds format 4 and each record shorter than itself.
        EXPECT_EQ(sql_column(path, "SELECT format FROM file_specification"),
                  std::vector<std::string>{"4"});
        EXPECT_EQ(sql_column(path, "SELECT count(*) FROM records WHERE length(data) < 40"),
                  std::vector<std::string>{"5"});
    }
}

TEST_F(Compressed, AFileWithoutTheFlagKeepsItsRecordsWholeAndOneOfFormat2HasThemCodedAtItsUpgrade) {
    std::string plain = dir.file("plain.dat");
    ASSERT_EQ(rm_create(plain, spec(0)), 0);
    ASSERT_EQ(rm_open(pb, plain), 0);
    ASSERT_EQ(insert(record_of("amy", kLength, 0, 1)), 0);
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    EXPECT_EQ(sql_column(plain, "SELECT length(data) FROM records"), std::vector<std::string>{"76"});

    // A file of format 2 whose flags ask for compression, as an engine of
    // that format made it (its tables, its records whole): the first open
    // that may write it (any open of a file this program may write) brings
    // it to format 4, its records coded; reads give the same records before
    // and after.
    std::string older = dir.file("older.dat");
    ASSERT_EQ(rm_create(older, spec(0)), 0);
    ASSERT_EQ(rm_open(pb, older), 0);
    ASSERT_EQ(insert(record_of("amy", kLength, 0, 1)), 0);
    ASSERT_EQ(insert(record_of("bo", kLength, 0, 2)), 0);
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    ASSERT_TRUE(support::make_older_format(older, 2));
    sql_column(older, "UPDATE file_specification SET file_flags = 8");
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        ASSERT_EQ(rm_open(pb, older), 0);
        uint8_t out[kLength];
        Answer a = rm_call(pb, kOpStepFirst, out, kLength, key, 0);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(std::memcmp(out, "amy", 4), 0);
        EXPECT_EQ(out[20], 1);
        uint8_t stat[256];
        ASSERT_EQ(rm_call(pb, kOpStat, stat, sizeof stat, key, 0).status, 0);
        EXPECT_EQ(stat[10], kCompression);
        EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        EXPECT_EQ(sql_column(older, "SELECT format FROM file_specification"),
                  std::vector<std::string>{"4"});
        EXPECT_EQ(sql_column(older, "SELECT count(*) FROM records WHERE length(data) < 40"),
                  std::vector<std::string>{"2"});
    }
}

TEST_F(Compressed, ACodingThatIsNotWholeAnswers2EvenUnderAMatchingSeal) {
    std::string path = dir.file("forged.dat");
    ASSERT_EQ(rm_create(path, spec(kCompression)), 0);
    ASSERT_EQ(rm_open(pb, path), 0);
    ASSERT_EQ(insert(record_of("amy", kLength, 0, 1)), 0);
    ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    // clang-format off
    const Bytes codings[] = {
        {0x02, 'a', 'm', 'y', 0x7F},              // a length word cut
        {0x02, 'a', 'm', 'y', 0x40 | 59},         // three bytes short of a record
        {0x02, 'a', 'm', 'y', 0x40 | 62 , 0x00},  // one byte more than a record
    };
    // clang-format on
    for (const Bytes& coding : codings) {
        Bytes stored = coding;
        stored.resize(coding.size() + kSealSize);
        seal_record(stored.data(), coding.size(), 1, 1);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET data = ?1", -1, &q, nullptr), SQLITE_OK);
        sqlite3_bind_blob(q, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
        ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
        sqlite3_finalize(q);
        sqlite3_close(db);
        ASSERT_EQ(rm_open(pb, path), 0);
        uint8_t out[kLength + 8];
        std::memset(out, 0xA5, sizeof out);
        EXPECT_EQ(rm_call(pb, kOpStepFirst, out, kLength, key, 0).status, 2);
        std::memcpy(key, "amy", 4);
        EXPECT_EQ(rm_call(pb, kOpGetEqual, out, kLength, key, 0).status, 2);
        for (std::size_t i = kLength; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xA5);
        EXPECT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
    }
}

// A walk long enough to read full batches finds a damaged coding only where
// it delivers the record: the call on it answers 2 with
// the currency as it was, the next one answers 2 again, and a walk the
// other way stops there too; a buffer shorter than a record meets it the
// same way.
TEST_F(Compressed, ADamagedCodingDeepInALongWalkAnswers2AtItsOwnCall) {
    constexpr uint32_t kCount = 9000;
    constexpr uint32_t kVictim = 6500; // past the first batches, which grow to full size
    struct Case {
        const char* what;
        uint16_t flags;
        Bytes coding;
    };
    // clang-format off
    const Case cases[] = {
        {"a length word cut", kCompression, {0x02, 'a', 'm', 'y', 0x7F}},
        {"short of a record", kCompression, {0x02, 'a', 'm', 'y', 0x40 | 59}},
        {"longer than a record", kCompression, {0x02, 'a', 'm', 'y', 0x40 | 61}},
        {"a length word cut, variable", kCompression | kVariable, {0x02, 'a', 'm', 'y', 0x7F}},
        {"short of a record, variable", kCompression | kVariable, {0x02, 'a', 'm', 'y', 0x40 | 59}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.file("long.dat");
        ASSERT_EQ(rm_create(path, make_spec(kLength, 1, {{1, 4, 0x0100, 14}}, c.flags)), 0);
        ASSERT_EQ(rm_open(pb, path), 0);
        ASSERT_EQ(rm_call(pb, kOpBeginTransaction, nullptr, 0, nullptr, 0).status, 0);
        for (uint32_t i = 0; i < kCount; ++i) {
            Bytes r(kLength, ' ');
            std::memcpy(r.data(), &i, 4);
            ASSERT_EQ(insert(r), 0);
        }
        ASSERT_EQ(rm_call(pb, kOpEndTransaction, nullptr, 0, nullptr, 0).status, 0);
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);

        // The victim's row gets the damaged coding under a matching seal.
        const std::vector<std::string> positions =
            sql_column(path, "SELECT position FROM records ORDER BY position");
        ASSERT_EQ(positions.size(), kCount);
        int64_t victim = std::stoll(positions[kVictim]);
        Bytes stored = c.coding;
        stored.resize(c.coding.size() + kSealSize);
        seal_record(stored.data(), c.coding.size(), victim, 1);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE records SET data = ?1 WHERE position = ?2", -1, &q,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(q, 1, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
        sqlite3_bind_int64(q, 2, victim);
        ASSERT_EQ(sqlite3_step(q), SQLITE_DONE);
        sqlite3_finalize(q);
        sqlite3_close(db);

        ASSERT_EQ(rm_open(pb, path), 0);
        for (uint16_t room : {kLength, uint16_t{30}}) {
            SCOPED_TRACE(room);
            const int16_t fine = room < kLength ? 22 : 0;
            uint8_t out[kLength];
            uint32_t given = 0;
            bool in_order = true;
            Answer a = rm_call(pb, kOpStepFirst, out, room, key, 0);
            for (; a.status == fine; a = rm_call(pb, kOpStepNext, out, room, key, 0)) {
                uint32_t number;
                std::memcpy(&number, out, 4);
                in_order = in_order && number == given && a.length == room;
                ++given;
            }
            EXPECT_EQ(a.status, 2);
            EXPECT_EQ(given, kVictim);
            EXPECT_TRUE(in_order);
            // Still on the record before it.
            uint8_t place[4];
            ASSERT_EQ(rm_call(pb, kOpGetPosition, place, 4, key, 0).status, 0);
            uint32_t position;
            std::memcpy(&position, place, 4);
            EXPECT_EQ(position, std::stoll(positions[kVictim - 1]));
            EXPECT_EQ(rm_call(pb, kOpStepNext, out, room, key, 0).status, 2);
            Answer back = rm_call(pb, kOpStepPrevious, out, room, key, 0);
            EXPECT_EQ(back.status, fine);
            uint32_t number;
            std::memcpy(&number, out, 4);
            EXPECT_EQ(number, kVictim - 2);

            // From the end, the walk stops at the same record.
            given = 0;
            a = rm_call(pb, kOpStepLast, out, room, key, 0);
            for (; a.status == fine; a = rm_call(pb, kOpStepPrevious, out, room, key, 0)) ++given;
            EXPECT_EQ(a.status, 2);
            EXPECT_EQ(given, kCount - 1 - kVictim);
        }
        ASSERT_EQ(rm_call(pb, kOpClose, nullptr, 0, nullptr, 0).status, 0);
        std::filesystem::remove(path);
    }
}

} // namespace
