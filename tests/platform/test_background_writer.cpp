// Tests of the background writer: pieces reach the stream whole and in order
// while the caller reuses its buffers, a failed write is reported and costs
// only its own piece, the starts it refuses, and the process end writing
// every piece handed over before the exit's other steps.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/background_writer.h"
#include "platform/machine_test.h"
#include "platform/platform.h"
#include "support/files.h"

namespace {

constexpr std::size_t kPieceSize = 4096;
constexpr int kBuffers = 4;

// The caller's buffers, built in turn.
char buffers[kBuffers][kPieceSize];

// Piece number `n`: its number in every byte, so a piece written from a
// buffer already reused shows.
std::string piece_bytes(int n) { return std::string(kPieceSize, static_cast<char>('A' + n % 26)); }

// Builds `count` pieces in the buffers in turn and hands each over.
std::string hand_over_pieces(int count) {
    std::string want;
    for (int n = 0; n < count; ++n) {
        char* buffer = buffers[n % kBuffers];
        std::memcpy(buffer, piece_bytes(n).data(), kPieceSize);
        background_writer_hand_over(buffer, kPieceSize);
        want += piece_bytes(n);
    }
    return want;
}

// A file opened as the program's output files are: unbuffered, so each
// piece is one write.
std::FILE* open_output(const char* name) {
    std::FILE* stream = dos_fopen(name, "wb");
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// Each test works in a scratch folder of its own, which the children of its
// death tests share (they inherit the parent's process id through the
// environment).
class BackgroundWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("BACKGROUND_WRITER_TEST_PARENT", std::to_string(getpid()).c_str(), 0);
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("background_writer_" + std::string(std::getenv("BACKGROUND_WRITER_TEST_PARENT")));
        std::filesystem::create_directories(folder_);
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(folder_);
    }

  private:
    std::filesystem::path folder_, home_;
};

TEST_F(BackgroundWriter, PiecesReachTheFileWholeAndInOrderWhileBuffersAreReused) {
    std::FILE* stream = open_output("out.txt");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(background_writer_start(stream, kBuffers));
    EXPECT_TRUE(background_writer_running());
    std::string want = hand_over_pieces(200);
    EXPECT_TRUE(background_writer_stop());
    EXPECT_FALSE(background_writer_running());
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(support::read_file("out.txt"), want);
}

// A write failing in the middle: the stop reports it, the file lacks that
// piece alone, and the next writer on another file starts clean.
TEST_F(BackgroundWriter, AFailedWriteIsReportedAndLosesOnlyItsPiece) {
    std::FILE* stream = open_output("out.txt");
    ASSERT_NE(stream, nullptr);
    test_fail_file_operation(FileOperation::kWrite, 5, ENOSPC, false, "out.txt");
    ASSERT_TRUE(background_writer_start(stream, kBuffers));
    std::string want = hand_over_pieces(12);
    EXPECT_FALSE(background_writer_stop());
    EXPECT_EQ(test_file_faults_injected(), 1u);
    std::fclose(stream);
    want.erase(4 * kPieceSize, kPieceSize);
    EXPECT_EQ(support::read_file("out.txt"), want);

    stream = open_output("next.txt");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(background_writer_start(stream, kBuffers));
    want = hand_over_pieces(3);
    EXPECT_TRUE(background_writer_stop());
    std::fclose(stream);
    EXPECT_EQ(support::read_file("next.txt"), want);
}

TEST_F(BackgroundWriter, RefusesBadBufferCountsAndASecondWriter) {
    std::FILE* stream = open_output("out.txt");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(background_writer_stop()); // none runs: nothing to do
    for (int count : {-1, 0, 1, kBackgroundWriterMostBuffers + 1}) {
        SCOPED_TRACE(count);
        EXPECT_FALSE(background_writer_start(stream, count));
        EXPECT_FALSE(background_writer_running());
    }
    ASSERT_TRUE(background_writer_start(stream, kBackgroundWriterMostBuffers));
    EXPECT_FALSE(background_writer_start(stream, kBuffers));
    EXPECT_TRUE(background_writer_running());
    EXPECT_TRUE(background_writer_stop());
    std::fclose(stream);
}

// What the output stage of the exit sequence finds: its size is printed
// into a file of its own, so the parent sees what had been written by then.
void note_output_size() {
    std::FILE* note = std::fopen("size.txt", "wb");
    if (note == nullptr) return;
    std::fprintf(note, "%zu", support::read_file("out.txt").size());
    std::fclose(note);
}

// The process ends with pieces still waiting (every buffer but the one
// being built): each exit writes them all before the output files' own step.
TEST_F(BackgroundWriter, TheProcessEndWritesEveryPieceHandedOverFirst) {
    for (bool through_dos_exit : {false, true}) {
        SCOPED_TRACE(through_dos_exit ? "dos_exit" : "exit");
        std::remove("out.txt");
        std::remove("size.txt");
        auto child = [through_dos_exit] {
            std::FILE* stream = open_output("out.txt");
            if (stream == nullptr || !dos_at_exit(ExitStage::output_files, note_output_size) ||
                !background_writer_start(stream, kBuffers))
                std::exit(1);
            hand_over_pieces(kBuffers - 1);
            if (through_dos_exit) dos_exit(90);
            std::exit(90);
        };
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(90), "");
        std::string want;
        for (int n = 0; n < kBuffers - 1; ++n) want += piece_bytes(n);
        EXPECT_EQ(support::read_file("out.txt"), want);
        EXPECT_EQ(support::read_file("size.txt"), std::to_string(want.size()));
    }
}

} // namespace
