// A short fixed-seed run of the CSV fuzz target: user CSVs as export writes
// them and as people write them (quoted commas, doubled quotes, line ends
// inside quotes, lone CRs, empty lines, no last line end, a DOS end with a
// blank line and Ctrl-Z), and mutations of
// them made of the bytes the dialect gives a meaning, read in every way the
// target's set-up byte chooses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_csv.cpp"

namespace {

std::vector<std::string> seed_files() {
    const std::string header = "user_id,class,days_left,credits_available,total_ever,total_paid\r\n";
    return {
        header + "SYSOP,SYSOP,9999,1000000,2500000,0\r\n\"Smith, Ann\",DEMO,5,10,20,0\r\n",
        header + "\"say \"\"hi\"\"\",X,1,2,3,4\n\"two\nlines\",Y,0,0,0,0\n\nlast,Z,1,1,1,1",
        "a\rb,c\r\r\n,,\n\"\"\n\"\r\",\"\"\"\"\r\n \"",
        "\xEF\xBB\xBFuser_id,class\r\n\xE9t\xE9,\x81\r\n",
        header + "DOS,USER,1,2,3,4\r\n\"z\x1A\",Q,0,0,0,0\r\n\r\n\x1A", // as DOS ended it
    };
}

// One mutation: bytes of the dialect inserted, a byte replaced, or a cut.
std::string mutate(const std::string& seed, std::mt19937& random) {
    std::string bytes = seed;
    const char dialect[] = {'"', '"', ',', '\r', '\n', 'a', ' ', '\0', '\x1A'};
    std::size_t at = random() % (bytes.size() + 1);
    switch (random() % 4) {
    case 0: bytes.insert(at, 1, dialect[random() % sizeof dialect]); break;
    case 1: bytes.insert(at, std::string(1 + random() % 3, '"')); break;
    case 2:
        if (at < bytes.size()) bytes[at] = dialect[random() % sizeof dialect];
        break;
    default: bytes.resize(at); break;
    }
    return bytes;
}

TEST(FuzzCsv, MutatedCsvNeverCrashesOrReadsDifferentlyFromAStream) {
    std::vector<std::string> seeds = seed_files();
    std::mt19937 random(20260101);
    std::vector<std::string> inputs;
    for (const std::string& seed : seeds) {
        for (int setup = 0; setup < 32; ++setup) inputs.push_back(std::string(1, static_cast<char>(setup)) + seed);
    }
    for (int i = 0; i < 1500; ++i) {
        std::string bytes = seeds[random() % seeds.size()];
        for (int round = 0; round < 1 + static_cast<int>(random() % 4); ++round) bytes = mutate(bytes, random);
        inputs.push_back(std::string(1, static_cast<char>(random())) + bytes);
    }
    inputs.push_back("");
    inputs.push_back(std::string(1, '\0'));
    inputs.push_back(std::string(1, '\x0C') + std::string(70000, '"'));
    inputs.push_back(std::string(1, '\x1F') + "\"" + std::string(70000, '\n'));
    for (const std::string& input : inputs) {
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0);
    }
}

} // namespace
