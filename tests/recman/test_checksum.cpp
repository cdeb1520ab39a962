// The record checksum against fixed values: CRC-32C's check value, the same
// answer whatever the chunking, and the seal written by seal_record read back
// by the single and the batched check for every tail length the fast paths
// treat apart (so the processor's instruction and the byte table agree); and
// every way of checking a batch this processor has against the byte table,
// for every length, alignment and mix of lengths the folding treats apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "recman/checksum.h"

namespace {

TEST(Checksum, Crc32cGivesItsCheckValueAndChainsAcrossPieces) {
    const char text[] = "123456789";
    EXPECT_EQ(crc32c(0, text, 9), 0xE3069283u);
    std::vector<uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    uint32_t whole = crc32c(0, bytes.data(), bytes.size());
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        uint32_t first = crc32c(0, bytes.data(), cut);
        EXPECT_EQ(crc32c(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
    }
}

TEST(Checksum, SealsMatchForEveryLengthAndABrokenByteIsFound) {
    for (std::size_t length = 0; length <= 40; ++length) {
        std::vector<uint8_t> stored[3];
        SealInput batch[3];
        for (int k = 0; k < 3; ++k) {
            stored[k].assign(length + kSealSize, 0);
            for (std::size_t i = 0; i < length; ++i) {
                stored[k][i] = static_cast<uint8_t>(i * 13 + 7 * k + length);
            }
            int64_t position = 1000 + static_cast<int64_t>(length) * 3 + k;
            seal_record(stored[k].data(), length, position, 77 + k);
            EXPECT_TRUE(seal_matches(stored[k].data(), length, position)) << length;
            EXPECT_FALSE(seal_matches(stored[k].data(), length, position + 1)) << length;
            batch[k] = {stored[k].data(), length, position};
        }
        EXPECT_EQ(first_broken_seal(batch, 3), 3) << length;
        if (length == 0) continue;
        stored[1][length - 1] ^= 0x10;
        EXPECT_FALSE(seal_matches(stored[1].data(), length, batch[1].position)) << length;
        EXPECT_EQ(first_broken_seal(batch, 3), 1) << length;
    }
}

// Every way, the table first: the ways this processor lacks are left out.
constexpr SealWay kWays[] = {SealWay::kTable, SealWay::kInstruction, SealWay::kFolding};

// Records sealed by seal_record in one buffer: each starts `alignment` bytes
// past a 64-byte boundary, or with alignment -1 right after the one before.
class Batch {
public:
    Batch(const std::vector<std::size_t>& lengths, int alignment) {
        std::size_t room = 128;
        for (std::size_t length : lengths) room += length + kSealSize + 128;
        bytes_.assign(room, 0);
        std::size_t origin = (64 - reinterpret_cast<uintptr_t>(bytes_.data()) % 64) % 64;
        std::size_t at = origin;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            if (alignment >= 0) at = origin + (at - origin + 63) / 64 * 64 + static_cast<std::size_t>(alignment);
            uint8_t* stored = bytes_.data() + at;
            for (std::size_t b = 0; b < lengths[i]; ++b) stored[b] = static_cast<uint8_t>(b * 29 + i * 11 + 3);
            int64_t position = static_cast<int64_t>(i * 0x9E3779B97F4A7C15u) - 7;
            seal_record(stored, lengths[i], position, static_cast<int64_t>(i) - 2);
            seals_.push_back({stored, lengths[i], position});
            at += lengths[i] + kSealSize;
        }
    }
    SealInput* seals() { return seals_.data(); }
    int count() const { return static_cast<int>(seals_.size()); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<SealInput> seals_;
};

// The answer of each way this processor has, the table's first, and of
// first_broken_seal, which must all be `expected`.
void expect_every_way_finds(Batch& batch, int expected, const char* where) {
    for (SealWay way : kWays) {
        if (!seal_way_available(way)) continue;
        EXPECT_EQ(first_broken_seal_by(way, batch.seals(), batch.count()), expected)
            << where << ", way " << static_cast<int>(way);
    }
    EXPECT_EQ(first_broken_seal(batch.seals(), batch.count()), expected) << where;
}

TEST(Checksum, EveryWayAgreesWithTheTableForEveryLengthAndAlignment) {
    // Seven records: a group of the folding way and one left over (two
    // groups and one for the instruction's). Length 0 to 600 takes every
    // tail after whole blocks and covers too short to fold at all.
    for (std::size_t length = 0; length <= 600; ++length) {
        for (int alignment = 0; alignment < 64; ++alignment) {
            Batch batch(std::vector<std::size_t>(7, length), alignment);
            std::string where = "length " + std::to_string(length) + " alignment " +
                                std::to_string(alignment);
            expect_every_way_finds(batch, 7, where.c_str());
        }
    }
}

TEST(Checksum, EveryWayFindsABrokenSealAtEachIndexOfABatchOfMixedLengths) {
    // 50 records of lengths cycling through these, laid one after another
    // as a walk reads them: the folding way's groups of six then have 352,
    // 64, 32 or no bytes all cover, the rest of each differing, and two
    // records are left over.
    const std::size_t kLengths[] = {350, 356, 344, 601, 57, 350, 100, 88, 350, 24,
                                    599, 350, 31, 200, 0, 350, 64, 400, 350};
    std::vector<std::size_t> lengths;
    for (int i = 0; i < 50; ++i) lengths.push_back(kLengths[i % std::size(kLengths)]);
    Batch batch(lengths, -1);
    expect_every_way_finds(batch, batch.count(), "whole batch");

    // What breaks a seal: a record byte, a change-counter byte, a checksum
    // byte, the position asked for.
    enum Damage { kRecordByte,
                  kCounterByte,
                  kChecksumByte,
                  kPosition,
                  kDamages };
    for (int i = 0; i < batch.count(); ++i) {
        SealInput& r = batch.seals()[i];
        int damage = i % kDamages;
        if (damage == kRecordByte && r.length == 0) damage = kCounterByte;
        uint8_t* byte = nullptr;
        switch (damage) {
        case kRecordByte: byte = const_cast<uint8_t*>(r.stored) + (i * 13) % r.length; break;
        case kCounterByte: byte = const_cast<uint8_t*>(r.stored) + r.length + kSealVersionOffset + i % 8; break;
        case kChecksumByte: byte = const_cast<uint8_t*>(r.stored) + r.length + kSealChecksumOffset + i % 4; break;
        case kPosition: r.position ^= int64_t{1} << (i % 63); break;
        }
        if (byte != nullptr) *byte ^= static_cast<uint8_t>(1u << (i % 8));
        // The one after it broken too: the answer is the first.
        bool next = i + 1 < batch.count();
        if (next) batch.seals()[i + 1].position ^= 1;
        std::string where = "broken at " + std::to_string(i);
        expect_every_way_finds(batch, i, where.c_str());
        if (byte != nullptr) *byte ^= static_cast<uint8_t>(1u << (i % 8));
        if (damage == kPosition) r.position ^= int64_t{1} << (i % 63);
        if (next) batch.seals()[i + 1].position ^= 1;
    }
    expect_every_way_finds(batch, batch.count(), "mended batch");
}

} // namespace
