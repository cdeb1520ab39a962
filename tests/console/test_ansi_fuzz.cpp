// A short, fixed-seed run of the ANSI fuzz target: random windows, buffers and
// byte streams rich in escape sequences never write outside the window's
// columns or their buffer.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/fuzz_ansi.cpp"

namespace {

TEST(AnsiFuzz, RandomSequencesStayInsideTheWindowColumns) {
    // Bytes drawn mostly from what sequences are made of.
    static const uint8_t kAlphabet[] = {0x1B, 0x1B, 0x1B, '[', '[', '[', ';', ';', '0', '1', '2', '3', '5',
                                        '9', 'm', 'A', 'B', 'C', 'D', 'M', 's', 'u', 'J', 'K', 'H', 'f', 'r',
                                        'x', '?', '\n', '\r', '\b', '\f', '\a', '\t', 0x00, 0xFF};
    std::mt19937 random(20240611);
    std::vector<uint8_t> input;
    for (int run = 0; run < 3000; ++run) {
        input.clear();
        std::size_t length = random() % 400;
        for (std::size_t i = 0; i < length; ++i) {
            if (i < kHeaderBytes || random() % 8 == 0) {
                input.push_back(static_cast<uint8_t>(random()));
            } else {
                input.push_back(kAlphabet[random() % sizeof kAlphabet]);
            }
        }
        ASSERT_TRUE(fuzz_ansi_run(input.data(), input.size())) << "run " << run;
    }
}

} // namespace
