// Tests that the screen is seen on a real terminal: this program re-runs one of
// its own tests inside tmux, reads the pane back and checks the text, its
// colour, code page 437 glyphs and the cursor, and that the program's redirected
// standard output holds none of it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_folder.h"

namespace {

constexpr const char* kHelperSetting = "PLATFORM_TERMINAL_HELPER";
constexpr const char* kScreenText = "Seen on the glass";

// The program under the terminal: draws a small screen and waits for a key.
TEST(Terminal, HelperDrawsAScreen) {
    if (std::getenv(kHelperSetting) == nullptr) GTEST_SKIP() << "runs only inside the terminal test";
    std::span<Cell> cells = video_memory(kColourSegment);
    for (int i = 0; kScreenText[i] != '\0'; ++i)
        cells[2 * kScreenColumns + i] = Cell{static_cast<uint8_t>(kScreenText[i]), 0x1E};
    cells[3 * kScreenColumns + 0] = Cell{0xDB, 0x07};
    cells[3 * kScreenColumns + 1] = Cell{0x01, 0x07};
    bios_set_cursor(CursorPosition{5, 10});
    // The key read in raw mode, shown on row 5 as "key XXXX".
    char text[16];
    std::snprintf(text, sizeof text, "key %04X", bios_key_read());
    for (int i = 0; text[i] != '\0'; ++i) cells[5 * kScreenColumns + i] = Cell{static_cast<uint8_t>(text[i]), 0x07};
}

std::string run(const std::string& command) {
    return support::run_shell(command).out;
}

// The SGR parameters of the escape sequences just before `text` in `capture`.
std::set<std::string> rendition_before(const std::string& capture, const std::string& text) {
    std::set<std::string> parameters;
    std::size_t at = capture.find(text);
    while (at != std::string::npos && at > 0 && capture[at - 1] == 'm') {
        std::size_t start = capture.rfind("\x1b[", at - 1);
        if (start == std::string::npos) break;
        std::stringstream list(capture.substr(start + 2, at - 1 - start - 2));
        std::string parameter;
        while (std::getline(list, parameter, ';')) parameters.insert(parameter);
        at = start;
    }
    return parameters;
}

// A tmux server on a private socket, killed at the end whatever happens.
struct Tmux {
    std::string socket = "corvane_platform_" + std::to_string(getpid());
    std::string prefix = "tmux -L " + socket + " -f /dev/null ";
    std::string socket_path;
    ~Tmux() {
        run(prefix + "kill-server 2>/dev/null");
        if (!socket_path.empty()) std::remove(socket_path.c_str());
    }
    std::string capture() { return run(prefix + "capture-pane -t screen -e -p"); }
    std::string cursor() { return run(prefix + "display-message -p -t screen '#{cursor_x} #{cursor_y}'"); }
};

bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(Terminal, ScreenIsSeenOnARealTerminalAndNotOnStandardOutput) {
    if (support::run_shell("command -v tmux").status != 0) GTEST_SKIP() << "tmux is not installed";
    char program[4096];
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(length, 0);
    program[length] = '\0';
    support::TempFolder scratch;
    std::string out = scratch.file("helper.out"), done = scratch.file("helper.done"),
                modes = scratch.file("helper.stty");

    Tmux tmux;
    std::string command = std::string("env -u DOS_DISPLAY -u DOS_SCREEN_FILE -u NO_COLOR ") + kHelperSetting + "=1 '" +
                          program + "' --gtest_filter=Terminal.HelperDrawsAScreen >'" + out +
                          "' 2>/dev/null; stty -a >'" + modes + "'; touch '" + done + "'; sleep 30";
    ASSERT_EQ(support::run_shell(tmux.prefix + "new-session -d -s screen -x 80 -y 25 \"" + command + "\"").status, 0);
    tmux.socket_path = run(tmux.prefix + "display-message -p -t screen '#{socket_path}'");
    if (!tmux.socket_path.empty() && tmux.socket_path.back() == '\n') tmux.socket_path.pop_back();

    std::string capture;
    ASSERT_TRUE(wait_until([&] {
        capture = tmux.capture();
        return capture.find(kScreenText) != std::string::npos;
    })) << capture;
    std::set<std::string> rendition = rendition_before(capture, kScreenText);
    EXPECT_TRUE(rendition.count("93")) << capture; // bright yellow, not bold
    EXPECT_TRUE(rendition.count("44")) << capture; // on blue
    EXPECT_FALSE(rendition.count("1")) << capture;
    EXPECT_NE(capture.find("\u2588\u263A"), std::string::npos) << capture;
    EXPECT_EQ(tmux.cursor(), "5 10\n");

    run(tmux.prefix + "send-keys -t screen F1");
    ASSERT_TRUE(wait_until([&] { return access(done.c_str(), F_OK) == 0; }));
    // After the exit the rows stay visible, the prompt goes below them and
    // the terminal is back in its normal mode.
    capture = tmux.capture();
    EXPECT_NE(capture.find(kScreenText), std::string::npos) << capture;
    EXPECT_NE(capture.find("key 3B00"), std::string::npos) << capture;
    EXPECT_EQ(tmux.cursor(), "0 11\n");
    std::string stty = support::read_file(modes);
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;

    std::string redirected = support::read_file(out);
    EXPECT_EQ(redirected.find(kScreenText), std::string::npos) << redirected;
    EXPECT_EQ(redirected.find('\x1b'), std::string::npos) << redirected;
    EXPECT_EQ(redirected.find("\u2588"), std::string::npos) << redirected;
}

} // namespace
