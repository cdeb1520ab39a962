// Fault loops under the message-file reader and the language table: each run
// is a fresh child process that loads VARIDU.CFG, opens a message file and
// reads every message in every language, with the nth open, read or close of
// one file, the nth directory search or the nth guarded allocation failing,
// n = 1, 2, 3 ... until a run meets no fault. After every run the child
// either finished with every text exactly as without the fault, or ended
// with status 90 after the red box and a logged "CANNOT ..." line (or the
// out-of-memory screen), never otherwise. A read error inside VARIDU.CFG is
// taken as its end: the table is then that of the file cut at a line, or the
// count check ends the program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "msg/language.h"
#include "msg/message_file.h"
#include "msg_test_support.h"
#include "platform/machine_test.h"
#include "support/fault_loop.h"

namespace {

namespace fs = std::filesystem;
using msg_test::read_file;
using msg_test::write_file;

constexpr int kMessages = 40;
const char* const kLanguages[] = {"English/ANSI", "French/ANSI", "German/RIP"};

// VARIDU.CFG: three languages, the last one after some 20 KB of comments, so
// the scanner reads it in several buffers and a read fault can fall between
// any two.
std::string config_text() {
    std::string text =
        "; the host's configuration\r\nNLingo=3\r\n"
        "LNG=English/ANSI\r\nLNGDSC=English\r\nLNGEXT=ans,asc\r\nLNGYES=Yes\r\n"
        "LNG=French/ANSI\r\nLNGDSC=Francais\r\nLNGYES=Oui\r\n";
    for (int i = 0; i < 200; ++i) {
        text += "; comment line " + std::to_string(i) + " " + std::string(80, '-') + "\r\n";
    }
    text += "LNG=German/RIP\r\nLNGDSC=Deutsch\r\nLNGEXT=rip\r\nLNGYES=Ja\r\nLNGNO=Nein\r\n";
    return text;
}

// The message source: every message in every language, the texts long
// enough that the file (some 30 KB) takes several reads.
std::string message_source() {
    std::string source = "languages: English/ANSI French/ANSI German/RIP\n";
    for (int n = 0; n < kMessages; ++n) {
        source += "message " + std::to_string(n) + "\n";
        for (const char* language : kLanguages) {
            source += std::string(language) + ": " + language + " text " + std::to_string(n) +
                      " " + std::string(200 + n, 'x') + "\n";
        }
    }
    return source;
}

// What a run does: the table, then every message in every language, written
// as text to `result`.
void load_and_read_everything(const std::string& result) {
    load_language_table();
    std::string out;
    for (int16_t i = 0; i < language_count(); ++i) {
        const LanguageRecord* r = language_table()[i];
        out += std::string(r->name) + "|" + r->description + "|" + r->extension1 + "|" +
               r->extension2 + "|" + r->yes_word + "|" + r->no_word + "\n";
    }
    INIMSG(512);
    MessageFile* file = open_message_file("TEST.MSG");
    for (int16_t language = 0; language < language_count(); ++language) {
        set_current_language(language);
        for (int16_t n = 0; n < kMessages; ++n) out += std::string(read_message(n)) + "\n";
    }
    close_message_file(file);
    std::ofstream(result, std::ios::binary) << out;
}

// The first line where two results differ, with both versions cut short.
std::string first_difference(const std::string& got, const std::string& expected) {
    std::size_t a = 0, b = 0;
    for (int line = 1;; ++line) {
        std::size_t a_end = got.find('\n', a), b_end = expected.find('\n', b);
        std::string x = got.substr(a, a_end - a), y = expected.substr(b, b_end - b);
        if (x != y || a_end == std::string::npos || b_end == std::string::npos) {
            return std::to_string(line) + ": read \"" + x.substr(0, 60) + "\", expected \"" +
                   y.substr(0, 60) + "\"";
        }
        a = a_end + 1;
        b = b_end + 1;
    }
}

struct Outcome {
    int status = -1; // exit status, or 128 + signal
    bool reached = false;
    std::string result; // what a finished run read
    std::string log;    // CATASTRO.TXT
    std::string screen; // the final screen
};

enum class Fault { config,
                   message_file,
                   search,
                   memory };

struct FaultRow {
    const char* what;
    Fault target;
    FileOperation operation;
    int error;
};

class MessageFaultLoop : public msg_test::TempDirTest,
                         public ::testing::WithParamInterface<FaultRow> {
protected:
    void SetUp() override {
        msg_test::TempDirTest::SetUp();
        std::string errors;
        ASSERT_EQ(msg_test::run_msgc(message_source(), "TEST.MSG", &errors), 0) << errors;
        ASSERT_GT(fs::file_size("TEST.MSG"), 16384u);
        write_file("VARIDU.CFG", config_text());
        Outcome clean = run([] {});
        ASSERT_EQ(clean.status, 0);
        expected_ = clean.result;
        ASSERT_NE(expected_.find("German/RIP|Deutsch|rip|rip|Ja|Nein"), std::string::npos);
        // The tables a read error may leave without ending the program: the
        // file cut after any line from the last LNG= line on.
        std::string config = config_text();
        std::size_t cut = config.rfind("LNG=");
        while ((cut = config.find("\r\n", cut)) != std::string::npos) {
            cut += 2;
            write_file("VARIDU.CFG", config.substr(0, cut));
            Outcome shorter = run([] {});
            ASSERT_EQ(shorter.status, 0);
            shorter_tables_.insert(shorter.result.substr(0, shorter.result.find("English/ANSI text")));
        }
        write_file("VARIDU.CFG", config);
    }

    // One fresh child: `arm` sets the fault, then the child loads and reads.
    template <class Arm>
    Outcome run(Arm arm) {
        std::error_code error;
        for (const char* name : {"CATASTRO.TXT", "result.txt", "screen.txt", "reached"}) {
            fs::remove(name, error);
        }
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            alarm(60); // a run that hangs ends with SIGALRM
            setenv("DOS_SCREEN_FILE", "screen.txt", 1);
            test_skip_waits(true);
            test_set_fault_observer([] { std::ofstream("reached", std::ios::app) << "x"; });
            arm();
            load_and_read_everything("result.txt");
            std::exit(0);
        }
        Outcome outcome;
        int status = 0;
        if (waitpid(child, &status, 0) == child) {
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        outcome.reached = fs::exists("reached");
        outcome.result = read_file("result.txt");
        outcome.log = read_file("CATASTRO.TXT");
        outcome.screen = read_file("screen.txt");
        return outcome;
    }

    std::string expected_;
    std::set<std::string> shorter_tables_;
};

TEST_P(MessageFaultLoop, EveryFaultReadsTrueTextsOrEndsInTheBox) {
    const FaultRow& row = GetParam();
    for (bool persistent : {false, true}) {
        std::string what = std::string(row.what) + (persistent ? ", from then on" : ", once");
        support::FaultLoopFigures figures = support::run_fault_loop(
            [&](unsigned nth) {
                std::string where = what + " at " + std::to_string(nth);
                Outcome o = run([&] {
                    switch (row.target) {
                    case Fault::config:
                        test_fail_file_operation(row.operation, nth, row.error, persistent,
                                                 "VARIDU.CFG");
                        break;
                    case Fault::message_file:
                        test_fail_file_operation(row.operation, nth, row.error, persistent,
                                                 "TEST.MSG");
                        break;
                    case Fault::search:
                        test_fail_file_operation(FileOperation::kFind, nth, row.error, persistent);
                        break;
                    case Fault::memory:
                        test_fail_allocation(nth, persistent);
                        break;
                    }
                });
                EXPECT_TRUE(o.status == 0 || o.status == 90) << where << ": status " << o.status;
                if (!o.reached) {
                    EXPECT_EQ(o.status, 0) << where << ": failed without the fault";
                }
                if (o.status == 0) {
                    if (o.result != expected_) {
                        // Only a table cut short by a read error of VARIDU.CFG.
                        std::string table = o.result.substr(0, o.result.find("English/ANSI text"));
                        EXPECT_TRUE(row.target == Fault::config &&
                                    row.operation == FileOperation::kRead &&
                                    shorter_tables_.count(table) == 1)
                            << where << ": read\n"
                            << o.result.substr(0, 400);
                        EXPECT_TRUE(o.result.substr(table.size()) ==
                                    expected_.substr(expected_.find("English/ANSI text")))
                            << where << ": the messages differ from line "
                            << first_difference(o.result, expected_);
                    }
                } else if (o.status == 90) {
                    std::string expected_message =
                        row.target == Fault::memory ? "There is not enough memory to continue."
                        : row.target == Fault::config || row.target == Fault::search
                            ? "VARIDU.CFG"
                            : "TEST.MSG";
                    EXPECT_NE(o.log.find(expected_message), std::string::npos)
                        << where << ": log " << o.log;
                    // The box: a full block then upper halves at row 8.
                    std::size_t row8 = 0;
                    for (int r = 0; r < 8 && row8 != std::string::npos; ++r) {
                        row8 = o.screen.find('\n', row8);
                        if (row8 != std::string::npos) ++row8;
                    }
                    EXPECT_NE(o.screen.find("\u2588\u2580\u2580\u2580", row8), std::string::npos)
                        << where << ": no box\n"
                        << o.screen.substr(0, 2100);
                }
                return o.reached;
            },
            what);
        std::printf("%s: %u runs, %u with the fault\n", what.c_str(), figures.runs,
                    figures.reached);
        if (HasFailure()) return;
    }
}

// clang-format off
const FaultRow kRows[] = {
    {"VARIDU.CFG open", Fault::config, FileOperation::kOpen, EMFILE},
    {"VARIDU.CFG read", Fault::config, FileOperation::kRead, EIO},
    {"VARIDU.CFG close", Fault::config, FileOperation::kClose, EIO},
    {"message file open", Fault::message_file, FileOperation::kOpen, EACCES},
    {"message file read", Fault::message_file, FileOperation::kRead, EIO},
    {"message file close", Fault::message_file, FileOperation::kClose, EIO},
    {"directory search", Fault::search, FileOperation::kFind, EIO},
    {"guarded allocation", Fault::memory, FileOperation::kOpen, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, MessageFaultLoop, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FaultRow>& param) {
                             std::string name;
                             for (const char* c = param.param.what; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

} // namespace
