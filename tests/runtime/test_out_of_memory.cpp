// The out-of-memory screen: the box without blinking, the message, the advice
// and the prompt, the key wait (one key, a function key too, none at all), the
// single log line, status 90; status 80 at once as a second catastrophe; the
// recovery point resumed with 49.
#include <gtest/gtest.h>

#include <cstdio>

#include "box_expectations.h"
#include "msg/message_context.h"
#include "runtime/catastrophe.h"
#include "runtime/guarded_alloc.h"
#include "runtime/out_of_memory.h"
#include "runtime_test_support.h"

namespace {

using ::testing::ExitedWithCode;

constexpr const char* kStamp = "05-MAR-97 14:03:22";
constexpr const char* kMessage = "There is not enough memory to continue.";
constexpr const char* kUnexpectedExit = "Unexpected exit, no recovery method supplied...";
constexpr uint16_t kF1 = 0x3B00;
constexpr uint16_t kLetterA = 0x1E41;

class OutOfMemory : public TemporaryDirectoryTest {
protected:
    void SetUp() override {
        TemporaryDirectoryTest::SetUp();
        test_set_clock(1997, 3, 5, 14, 3, 23);
    }
};

TEST_F(OutOfMemory, ShowsTheScreenWaitsForOneKeyAndEndsWith90) {
    char name[] = "MAIN.BIN";
    MessageFile file{};
    file.name = name;
    EXPECT_EXIT(
        {
            fill_screen_before();
            select_message_file(&file); // a context exists, yet no context line follows
            test_queue_key(kF1);        // a function key ends the wait
            test_queue_key(kLetterA);   // and this one is left
            record_machine_at_exit();
            out_of_memory_screen();
        },
        ExitedWithCode(90), "");
    ExitRecord record = read_exit_record();
    expect_catastrophe_screen(record, true, false,
                              {{kStamp, 0x4F},
                               {kMessage, 0x4F},
                               {"Please either reduce your memory requirements", 0x4F},
                               {"or install more memory, and try again.", 0x4F},
                               {kUnexpectedExit, 0x4E}},
                              kScreenBefore);
    EXPECT_EQ(record.cursor, (CursorPosition{0, 23}));
    EXPECT_TRUE(record.key_left);
    EXPECT_EQ(record.next_key, kLetterA);
    EXPECT_EQ(record.bells, 0u);
    EXPECT_EQ(log_text(), std::string(kStamp) + " " + kMessage + "\r\n");
}

TEST_F(OutOfMemory, WithRecoveryThePromptStaysAndTheKeyIsTaken) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    // Resumed rather than ended: the screen as it stood at the wait.
    EXPECT_EQ(with_recovery_point([] {
                  test_queue_key(kLetterA);
                  out_of_memory_screen();
              }),
              49);
    std::string prompt = "    << Press any key to proceed >>";
    EXPECT_EQ(test_row_text(14).substr(12, prompt.size()), prompt);
    EXPECT_EQ(test_cell(12 + 4, 14).attribute, 0x4E);
    EXPECT_FALSE(bios_key_check());
}

TEST_F(OutOfMemory, NoInputAtAllDoesNotHang) {
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/null", "r", stdin) == nullptr) std::_Exit(4);
            record_machine_at_exit();
            guarded_alloc(0);
        },
        ExitedWithCode(90), "");
    EXPECT_EQ(record_text(read_exit_record(), 14, 12, 58), kUnexpectedExit);
}

TEST_F(OutOfMemory, AsSecondCatastropheEndsWith80AtOnce) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    EXPECT_EXIT(
        {
            fill_screen_before();
            if (with_recovery_point([] { catastrophe("FIRST"); }) != 70) std::_Exit(3);
            test_queue_key(kLetterA);
            record_machine_at_exit();
            guarded_alloc(0);
        },
        ExitedWithCode(80), "");
    ExitRecord record = read_exit_record();
    EXPECT_TRUE(record.key_left); // no key was awaited
    EXPECT_EQ(record.next_key, kLetterA);
    EXPECT_EQ(record_text(record, 11, 12, 16), "FIRST");
    EXPECT_EQ(record_text(record, 13, 24, 55), " YOU SHOULD REBOOT YOUR COMPUTER");
    EXPECT_EQ(log_text(), std::string(kStamp) + " FIRST\r\n");
}

TEST_F(OutOfMemory, RecoveryPointResumesWith49AndLaterCatastrophesReboot) {
    REQUIRE_NO_EARLIER_CATASTROPHE();
    bool after_request = false;
    EXPECT_EQ(with_recovery_point([&] {
                  guarded_alloc(0);
                  after_request = true;
              }),
              49);
    EXPECT_FALSE(after_request);
    EXPECT_EQ(catastrophe_count(), 2);
    EXPECT_EQ(log_text(), std::string(kStamp) + " " + kMessage + "\r\n");
    EXPECT_EXIT(catastrophe("AFTER"), ExitedWithCode(80), "");
    EXPECT_EQ(log_text(), std::string(kStamp) + " " + kMessage + "\r\n");
}

} // namespace
