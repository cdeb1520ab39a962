// A short fixed-seed run of the table-pages fuzz target: records tables as
// SQLite writes them (in the rollback journal; in the write-ahead log with the
// log and its index), and byte mutations of them, read through every check
// the target makes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "fuzz/fuzz_table_pages.cpp"
#include "page_images.h"

namespace {

using fuzz_table_pages::Bytes;

// One mutation: bits flipped, a byte set, a 4-byte number set to a telling
// value, bytes inserted or cut, or the input cut short.
void mutate(Bytes& bytes, std::mt19937& random) {
    auto at = [&](std::size_t size) { return size == 0 ? 0 : random() % size; };
    switch (random() % 5) {
    case 0:
        for (int i = 0; i < 1 + static_cast<int>(random() % 8); ++i) {
            if (!bytes.empty()) bytes[at(bytes.size())] ^= static_cast<uint8_t>(1 << random() % 8);
        }
        break;
    case 1:
        if (!bytes.empty()) bytes[at(bytes.size())] = static_cast<uint8_t>(random());
        break;
    case 2: {
        const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
                                   static_cast<uint32_t>(random())};
        const uint32_t value = values[random() % 10];
        if (bytes.size() >= 4) {
            std::size_t where = at(bytes.size() - 3);
            for (int i = 0; i < 4; ++i) {
                bytes[where + i] = static_cast<uint8_t>(value >> (8 * (3 - i)));
            }
        }
        break;
    }
    case 3:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at(bytes.size() + 1)),
                     1 + random() % 16, static_cast<uint8_t>(random()));
        break;
    default:
        bytes.resize(at(bytes.size() + 1));
        break;
    }
}

TEST(FuzzTablePages, MutatedImagesNeverCrashOrReadOutsideTheirPages) {
    TempDir dir;
    std::vector<Bytes> seeds;
    for (bool in_log : {false, true}) {
        for (int rows : {30, 200}) {
            const std::string name = "seed" + std::to_string(rows) + (in_log ? "-log" : "") + ".db";
            page_images::Images made = page_images::make(dir.file(name), rows, in_log);
            seeds.push_back(fuzz_table_pages::encode({made.file, made.log, made.index}));
        }
    }
    std::vector<Bytes> inputs = seeds;
    std::mt19937 random(20260413);
    for (int i = 0; i < 1500; ++i) {
        Bytes bytes = seeds[random() % seeds.size()];
        const int rounds = 1 + static_cast<int>(random() % 4);
        for (int round = 0; round < rounds; ++round) mutate(bytes, random);
        inputs.push_back(bytes);
    }
    inputs.push_back({});
    inputs.push_back(Bytes(8, 0xFF));
    inputs.push_back(Bytes(600, 0));
    for (const Bytes& input : inputs) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(input.data(), input.size()), 0);
    }
}

} // namespace
