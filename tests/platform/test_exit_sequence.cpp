// Tests of the exit sequence: at every exit the output files' steps run
// before the record files' steps, whatever the order of registration (one
// of them registered from a static constructor, as the record manager's),
// and the machine's own step comes last, so the screen file shows what a
// step drew; a null step and a full stage are refused.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/files.h"

namespace {

// Set in the dying child only: the parent's own exit writes nothing.
bool in_child = false;

// The files the child writes and the parent reads, shared through the
// parent's process id in the environment.
std::string scratch_path(const char* name) {
    setenv("EXIT_SEQUENCE_TEST_PARENT", std::to_string(getpid()).c_str(), 0);
    return ::testing::TempDir() + "exit_sequence_" + std::getenv("EXIT_SEQUENCE_TEST_PARENT") + "_" +
           name;
}

// Appends `mark` and a blank to the steps file.
void note_step(const char* mark) {
    if (!in_child) return;
    if (std::FILE* file = std::fopen(scratch_path("steps.txt").c_str(), "ab")) {
        std::fprintf(file, "%s ", mark);
        std::fclose(file);
    }
}

void static_record_step() { note_step("static-record"); }
void output_one() { note_step("output-1"); }
void output_two() { note_step("output-2"); }
void record_one() { note_step("record-1"); }
// Draws on the screen, which the machine's step then writes out.
void record_two() {
    note_step("record-2");
    if (in_child) video_memory(kColourSegment)[0] = Cell{'Z', 0x1F};
}
void nothing() {}

// clang-format off
const bool static_step_registered = [] {
    return dos_at_exit(ExitStage::record_files, static_record_step);
}();
// clang-format on

struct ExitWay {
    const char* way;
    int status;
};

std::string exit_way_name(const ::testing::TestParamInfo<ExitWay>& way) {
    return std::string(way.param.way) + "_" + std::to_string(way.param.status);
}

class ExitSequence : public ::testing::TestWithParam<ExitWay> {};

TEST_P(ExitSequence, StagesRunInTheirOrderAndTheScreenComesLast) {
    const ExitWay row = GetParam();
    ASSERT_TRUE(static_step_registered);
    std::string steps = scratch_path("steps.txt"), screen = scratch_path("screen.txt");
    std::remove(steps.c_str());
    std::remove(screen.c_str());
    auto child = [&] {
        in_child = true;
        setenv("DOS_SCREEN_FILE", screen.c_str(), 1);
        video_memory(kColourSegment)[1] = Cell{'A', 0x07};
        // Registered across the stages, the record files' first.
        bool all = dos_at_exit(ExitStage::record_files, record_one) &&
                   dos_at_exit(ExitStage::output_files, output_one) &&
                   dos_at_exit(ExitStage::record_files, record_two) &&
                   dos_at_exit(ExitStage::output_files, output_two);
        if (!all) std::exit(1);
        if (std::strcmp(row.way, "dos_exit") == 0) dos_exit(row.status);
        std::exit(row.status);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(row.status), "");
    EXPECT_EQ(support::read_file(steps), "output-1 output-2 static-record record-1 record-2 ");
    EXPECT_EQ(support::read_file(screen).substr(0, 3), "ZA ");
    std::remove(steps.c_str());
    std::remove(screen.c_str());
}

INSTANTIATE_TEST_SUITE_P(AnyExit, ExitSequence,
                         ::testing::Values(ExitWay{"dos_exit", 3}, ExitWay{"exit", 90},
                                           ExitWay{"exit", 0}),
                         exit_way_name);

TEST(ExitSteps, NullStepAndAFullStageAreRefused) {
    EXPECT_FALSE(dos_at_exit(ExitStage::output_files, nullptr));
    for (ExitStage stage : {ExitStage::output_files, ExitStage::record_files}) {
        SCOPED_TRACE(static_cast<int>(stage));
        int accepted = 0;
        while (accepted < 100 && dos_at_exit(stage, nothing)) ++accepted;
        EXPECT_GE(accepted, 2); // room for more than one layer
        EXPECT_LT(accepted, 100);
        EXPECT_FALSE(dos_at_exit(stage, nothing));
    }
}

} // namespace
