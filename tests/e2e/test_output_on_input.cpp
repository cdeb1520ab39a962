// An output never lands on an input: every program that writes a file (plova
// -DL and -CR, userfile export, save and backup, msgc) refuses, with one clear
// line and nothing changed, an output that is the file it reads (a backup, as
// any existing file), however the output is named: the same name, another case, "./", an absolute path, a
// symbolic link, a hard link, or a DOS drive letter mapped to the folder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

using namespace e2e;

const std::string kMsgc = kBinDir + "/msgc";
const std::string kCheckPath = "Check Path you defined and make sure it's correct\n";

// One program that writes a file, and how it is told to write OUT.
struct Program {
    const char* what;
    std::string binary;
    // The command line, given the output argument.
    std::function<std::vector<std::string>(const std::string& out)> arguments;
    std::string input;     // the file it reads, in the working folder
    std::string extension; // what the program adds to the output argument
    // What it says when it refuses `out` (plova: its error log).
    std::function<std::string(const std::string& out)> refusal;
    bool plova;
};

// One way of naming the input as the output. `base` is a name in the
// working folder that is the input (or a hard link to it) once the program's
// extension is added; `setup` makes what the way needs and gives the
// output argument.
struct Way {
    const char* what;
    std::function<std::string(const Scratch& scratch, const Program& program, const std::string& base)>
        argument;
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The name of the input without the extension the program adds, making
// the link that the program's output then names when it adds one (plova
// -DL writes path + ".DIS", which is never bbsusr.dat itself).
std::string base_of(const Scratch& scratch, const Program& program) {
    if (program.extension.empty()) return program.input;
    fs::create_hard_link(scratch.work() / program.input, scratch.work() / ("list" + program.extension));
    return "list";
}

TEST(OutputOnInput, EveryProgramRefusesEveryNameOfItsInputAndLeavesItAlone) {
    // clang-format off
    const std::vector<Program> programs = {
        {"plova -DL", kPlova, [](const std::string& out) { return std::vector<std::string>{"-DL", "demo", "SYSOP", "0", out}; },
         "bbsusr.dat", ".DIS",
         [](const std::string& out) { return dos_text("Output file " + out + ".DIS would overwrite bbsusr.dat!\n") + dos_text(kCheckPath); }, true},
        {"plova -CR", kPlova, [](const std::string& out) { return std::vector<std::string>{"-CR", "demo", out}; },
         "bbsusr.dat", "",
         [](const std::string& out) { return dos_text("Output file " + out + " would overwrite bbsusr.dat!\n") + dos_text(kCheckPath); }, true},
        {"userfile export", kUserfile, [](const std::string& out) { return std::vector<std::string>{"export", "bbsusr.dat", out}; },
         "bbsusr.dat", "",
         [](const std::string& out) { return "userfile: cannot write " + out + ": it is bbsusr.dat itself; nothing was written\n"; }, false},
        {"userfile save", kUserfile, [](const std::string& out) { return std::vector<std::string>{"save", "bbsusr.dat", out}; },
         "bbsusr.dat", "",
         [](const std::string& out) { return "userfile: cannot write " + out + ": it is bbsusr.dat itself; nothing was written\n"; }, false},
        // A backup never writes over an existing file, so FILE itself is refused as one.
        {"userfile backup", kUserfile, [](const std::string& out) { return std::vector<std::string>{"backup", "bbsusr.dat", out}; },
         "bbsusr.dat", "",
         [](const std::string& out) { return "userfile: " + out + ": file already exists\n"; }, false},
        {"msgc", kMsgc, [](const std::string& out) { return std::vector<std::string>{"source.msg", out}; },
         "source.msg", "",
         [](const std::string& out) { return "msgc: " + out + ": the output is the source source.msg itself; nothing was written\n"; }, false},
    };
    const std::vector<Way> ways = {
        {"the same name", [](const Scratch&, const Program&, const std::string& base) { return base; }},
        {"another case", [](const Scratch&, const Program&, const std::string& base) { return upper(base); }},
        {"./", [](const Scratch&, const Program&, const std::string& base) { return "./" + base; }},
        {"an absolute path", [](const Scratch& scratch, const Program&, const std::string& base) {
             return (scratch.work() / base).string(); }},
        {"a symbolic link", [](const Scratch& scratch, const Program& program, const std::string&) {
             fs::create_symlink(program.input, scratch.work() / ("soft" + program.extension));
             return std::string("soft"); }},
        {"a hard link", [](const Scratch& scratch, const Program& program, const std::string&) {
             fs::create_hard_link(scratch.work() / program.input, scratch.work() / ("hard" + program.extension));
             return std::string("hard"); }},
        {"a DOS drive letter", [](const Scratch&, const Program&, const std::string& base) {
             return "X:\\" + upper(base); }},
    };
    // clang-format on
    for (const Program& program : programs) {
        for (const Way& way : ways) {
            const std::string what = std::string(program.what) + ", " + way.what;
            Scratch scratch;
            ASSERT_TRUE(make_user_file(scratch, "demo,demo,30,100,100,0\nbob,other,1,2,3,4\n"));
            write_file(scratch.work() / "source.msg", "languages: EN\nmessage 0\nEN: hello\n");
            const std::string out = way.argument(scratch, program, base_of(scratch, program));
            if (program.plova && out.size() > 60) {
                ADD_FAILURE() << what << ": the scratch folder's path is too long for plova";
                continue;
            }
            const std::vector<std::string> before = scratch.listing();
            const std::string input = scratch.file(program.input);
            RunResult run = run_child(scratch, program.binary, program.arguments(out),
                                      {{"DOS_DRIVE_X", scratch.work().string()}});
            EXPECT_EQ(run.status, 1) << what << "\n" << run.output;
            EXPECT_EQ(scratch.file(program.input), input) << what; // byte for byte
            if (program.plova) {
                EXPECT_EQ(scratch.file("PLOVAERR.LOG"), program.refusal(out)) << what;
                EXPECT_FALSE(scratch.exists("CATASTRO.TXT")) << what;
                std::vector<std::string> after = scratch.listing();
                std::erase(after, "PLOVAERR.LOG");
                EXPECT_EQ(after, before) << what;
            } else {
                EXPECT_EQ(run.output, program.refusal(out)) << what;
                EXPECT_EQ(scratch.listing(), before) << what;
            }
        }
    }
}

TEST(OutputOnInput, AnOutputBesideTheInputIsStillWritten) {
    // The refusal looks at the file, not the name: another file whose name
    // differs only after the extension, or a copy, is written as asked.
    Scratch scratch;
    ASSERT_TRUE(make_user_file(scratch, "demo,demo,30,100,100,0\n"));
    fs::copy_file(scratch.work() / "bbsusr.dat", scratch.work() / "copy.dat");
    RunResult report = run_plova(scratch, {"-CR", "demo", "bbsusr.rpt"});
    EXPECT_EQ(report.status, 1);
    EXPECT_TRUE(scratch.exists("bbsusr.rpt"));
    RunResult exported = run_child(scratch, kUserfile, {"export", "bbsusr.dat", "copy.dat"});
    EXPECT_EQ(exported.status, 0) << exported.output;
    EXPECT_EQ(scratch.file("copy.dat").rfind("user_id,class,", 0), 0u);
    EXPECT_FALSE(scratch.exists("PLOVAERR.LOG"));
}

} // namespace
