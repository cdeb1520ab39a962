// A short fixed-seed run of the message-file fuzz target: valid files (made by
// msgc and by hand) and mutations of them, each read in a child that must end
// normally or through catastrophe, never by a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_message_file.cpp"
#include "msg_test_support.h"

namespace {

class FuzzMessageFileTest : public msg_test::TempDirTest {};

std::vector<std::string> seed_files() {
    std::vector<std::string> seeds;
    std::string errors;
    // clang-format off
    const char* sources[] = {
        ("languages: English/ANSI French/ANSI French/RIP\nmessage 0\nEnglish/ANSI: Hello\n"
         "French/RIP: Salut\nmessage 2\nFrench/ANSI: deux\nmessage 3\nEnglish/ANSI: three\n"),
        "languages: English/ANSI\nmessage 0\nEnglish/ANSI: only\nmessage 1\nEnglish/ANSI: one\n",
        "languages: French/ANSI English/ANSI\nmessage 1\nFrench/ANSI: un\n",
    };
    // clang-format on
    for (const char* source : sources) {
        EXPECT_EQ(msg_test::run_msgc(source, "SEED.BIN", &errors), 0) << errors;
        seeds.push_back(msg_test::read_file("SEED.BIN"));
    }
    return seeds;
}

// One mutation of `seed`: flipped bytes, a field of the trailer or the index
// overwritten, a cut, or bytes inserted.
std::string mutate(const std::string& seed, std::mt19937& random) {
    std::string bytes = seed;
    int kind = static_cast<int>(random() % 5);
    auto at = [&](std::size_t size) { return size == 0 ? 0 : random() % size; };
    switch (kind) {
    case 0:
        for (int i = 0; i < 1 + static_cast<int>(random() % 4); ++i) bytes[at(bytes.size())] ^= static_cast<char>(1 << (random() % 8));
        break;
    case 1: // a trailer field: offsets, L or M
        if (bytes.size() >= 16) {
            std::size_t field = bytes.size() - 16 + 2 * (random() % 8);
            uint16_t values[] = {0, 1, 2, 0x7FFF, 0x8000, 0xFFFF, static_cast<uint16_t>(random())};
            uint16_t value = values[random() % 7];
            bytes[field] = static_cast<char>(value);
            bytes[field + 1] = static_cast<char>(value >> 8);
        }
        break;
    case 2: // an index entry somewhere in the body
        if (bytes.size() > 20) {
            std::size_t field = at(bytes.size() - 20);
            uint32_t value = static_cast<uint32_t>(random());
            if (random() % 2) value %= static_cast<uint32_t>(bytes.size() + 8);
            std::memcpy(&bytes[field], &value, 4);
        }
        break;
    case 3:
        bytes.resize(at(bytes.size() + 1));
        break;
    default:
        bytes.insert(at(bytes.size() + 1), std::string(1 + random() % 20, static_cast<char>(random())));
        break;
    }
    return bytes;
}

TEST_F(FuzzMessageFileTest, MutatedFilesNeverCrashTheReader) {
    std::vector<std::string> seeds = seed_files();
    std::mt19937 random(20261222);
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds) {
        for (int setup = 0; setup < 32; setup += 5) inputs.push_back(std::string(1, static_cast<char>(setup)) + seed);
    }
    for (int i = 0; i < 400; ++i) {
        const std::string& seed = seeds[random() % seeds.size()];
        inputs.push_back(std::string(1, static_cast<char>(random())) + mutate(seed, random));
    }
    inputs.push_back("");
    inputs.push_back(std::string(1, '\x10'));
    inputs.emplace_back(40, '\xFF');
    for (const std::string& input : inputs) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
    }
}

} // namespace
