// The byte-order helpers: each reads the bytes it names in its order and
// writes exactly those bytes, leaving their neighbours as they were.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/byte_order.h"

namespace {

// Bytes 0x01 0x02 ... 0x08 behind a guard byte, read from offset 1.
constexpr std::array<uint8_t, 10> kBytes = {0xEE, 0x01, 0x02, 0x03, 0x04,
                                            0x05, 0x06, 0x07, 0x08, 0xEE};

TEST(ByteOrder, FixedWidthsReadTheirBytesInTheirOrder) {
    const uint8_t* at = kBytes.data() + 1;
    EXPECT_EQ(get_u16(at), 0x0201u);
    EXPECT_EQ(get_u32(at), 0x04030201u);
    EXPECT_EQ(get_u64(at), 0x0807060504030201u);
    EXPECT_EQ(get_be16(at), 0x0102u);
    EXPECT_EQ(get_be32(at), 0x01020304u);
    const uint8_t high[4] = {0xFF, 0xFE, 0x80, 0x00};
    EXPECT_EQ(get_i16(high), -257);
    EXPECT_EQ(get_i32(high), static_cast<int32_t>(0x0080FEFFu));
    EXPECT_EQ(get_be32(high), 0xFFFE8000u);
}

TEST(ByteOrder, EveryWidthOfAnUnsignedFieldReadsAndWritesOnlyItsBytes) {
    for (int count = 1; count <= 8; ++count) {
        // Read: the low `count` bytes of 0x0807060504030201.
        uint64_t expected = count == 8 ? 0x0807060504030201u
                                       : 0x0807060504030201u & ((uint64_t{1} << (8 * count)) - 1);
        EXPECT_EQ(get_uint(kBytes.data() + 1, count), expected) << count;
        // Write: the same bytes come back, the guard bytes untouched.
        std::array<uint8_t, 10> out;
        out.fill(0xEE);
        put_uint(out.data() + 1, count, 0x0807060504030201u);
        for (int i = 0; i < 10; ++i) {
            uint8_t want = i >= 1 && i <= count ? kBytes[i] : 0xEE;
            EXPECT_EQ(out[i], want) << count << " byte " << i;
        }
    }
}

TEST(ByteOrder, FixedWidthWritesTouchOnlyTheirBytes) {
    struct Row {
        const char* what;
        void (*write)(uint8_t*);
        int width;
    };
    // clang-format off
    const Row rows[] = {
        {"put_u16", [](uint8_t* p) { put_u16(p, 0x0201); }, 2},
        {"put_i16", [](uint8_t* p) { put_i16(p, 0x0201); }, 2},
        {"put_u32", [](uint8_t* p) { put_u32(p, 0x04030201u); }, 4},
        {"put_i32", [](uint8_t* p) { put_i32(p, 0x04030201); }, 4},
        {"put_u64", [](uint8_t* p) { put_u64(p, 0x0807060504030201u); }, 8},
    };
    // clang-format on
    for (const Row& row : rows) {
        std::array<uint8_t, 10> out;
        out.fill(0xEE);
        row.write(out.data() + 1);
        for (int i = 0; i < 10; ++i) {
            uint8_t want = i >= 1 && i <= row.width ? kBytes[i] : 0xEE;
            EXPECT_EQ(out[i], want) << row.what << " byte " << i;
        }
    }
}

} // namespace
