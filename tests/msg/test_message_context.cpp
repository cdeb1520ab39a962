// The current message file: its ten-slot selection stack and the context text
// that the catastrophe handler shows.
#include <gtest/gtest.h>

#include <string>

#include "msg/message_context.h"

namespace {

// Every test starts with an empty stack, also when the tests share a process.
class MessageContext : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kMessageStackSlots; ++i) select_message_file(nullptr);
    }
};

MessageFile named(char* name) {
    MessageFile file{};
    file.name = name;
    file.last_message_number = 7;
    return file;
}

TEST_F(MessageContext, EmptyUntilANamedFileIsCurrent) {
    EXPECT_STREQ(message_context(), "");
    EXPECT_EQ(current_message_file(), nullptr);
    MessageFile nameless{};
    select_message_file(&nameless);
    EXPECT_STREQ(message_context(), "");
}

TEST_F(MessageContext, NamesTheFileAndTheMessageReadLast) {
    char name[] = "MAIN.BIN";
    MessageFile file = named(name);
    select_message_file(&file);
    EXPECT_EQ(file.last_message_number, -1);
    file.last_message_number = 3; // as a read of message 3 leaves it
    EXPECT_STREQ(message_context(), "MSG:MAIN.BIN/3");
    select_message_file(&file);
    EXPECT_STREQ(message_context(), "MSG:MAIN.BIN/-1");
}

TEST_F(MessageContext, LongContextIsCutToTwentyNineCharacters) {
    char name[] = "C:\\BBSV6\\MAIN\\MESSAGES\\LONGNAME.BIN";
    MessageFile file = named(name);
    select_message_file(&file);
    std::string whole = "MSG:" + std::string(name) + "/-1";
    EXPECT_EQ(std::string(message_context()), whole.substr(0, kMessageContextSize - 1));
}

TEST_F(MessageContext, StackHoldsTenSelections) {
    char names[11][8];
    MessageFile files[11];
    for (int i = 0; i < 11; ++i) {
        std::snprintf(names[i], sizeof names[i], "F%d", i);
        files[i] = named(names[i]);
        select_message_file(&files[i]);
    }
    EXPECT_EQ(current_message_file(), &files[10]);
    for (int i = 9; i >= 1; --i) {
        restore_message_file();
        EXPECT_EQ(current_message_file(), &files[i]);
    }
    for (int i = 0; i < 3; ++i) {
        restore_message_file(); // the first selection is lost; the second stays current
        EXPECT_EQ(current_message_file(), &files[1]);
    }
    // Restoring does not touch the number of the file that becomes current.
    files[1].last_message_number = 12;
    restore_message_file();
    EXPECT_STREQ(message_context(), "MSG:F1/12");
}

TEST_F(MessageContext, ClosedFileIsForgottenAndTheTextKept) {
    char first_name[] = "FIRST.BIN";
    char second_name[] = "SECOND.BIN";
    MessageFile first = named(first_name);
    MessageFile second = named(second_name);
    select_message_file(&first);
    select_message_file(&second);
    EXPECT_STREQ(message_context(), "MSG:SECOND.BIN/-1");
    forget_message_file(&second);
    second.name = nullptr; // the close releases it
    EXPECT_EQ(current_message_file(), nullptr);
    EXPECT_STREQ(message_context(), "MSG:SECOND.BIN/-1");
    restore_message_file();
    EXPECT_EQ(current_message_file(), &first);
    EXPECT_STREQ(message_context(), "MSG:FIRST.BIN/-1");
    restore_message_file(); // the forgotten slot held nothing
    EXPECT_EQ(current_message_file(), nullptr);
    EXPECT_STREQ(message_context(), "MSG:FIRST.BIN/-1");
    forget_message_file(nullptr); // does nothing
}

} // namespace
