// Fault loops under plova -CR and -DL, run as the real program (its test
// build, plova-faults, which arms one fault from its environment): the nth
// SQLite operation on the user file, the nth open, write or close of the
// output file, of the error log and of CATASTRO.TXT, and the nth guarded or
// SQLite allocation fail, n = 1, 2, 3 ... until a run meets no fault. After
// every run: the program ended with status 1 or 90, never a signal, a hang or
// a sanitizer's report; status 90 shows the red box and logs its line (or
// says why it could not), or shows the out-of-memory screen; an output file
// is never left short without an entry in the error log saying so; a log
// holds its whole entry or none of it; the user file is untouched.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/fault_loop.h"
#include "support/fault_plans.h"
#include "support/fault_setting.h"
#include "support/record_file_check.h"

using namespace e2e;

namespace {

const std::string kPlovaFaults = std::string(CORVANE_TEST_BIN_DIR) + "/plova-faults";

// 600 users with long ids, every second one in class demo: the report (35
// KB) and the list (9 KB) reach the disk in several writes each.
std::string users() {
    std::string rows;
    for (int i = 1; i <= 600; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "user-%06d-of-the-whole-board", i);
        rows += std::string(id) + "," + (i % 2 == 0 ? "demo" : "other") + "," +
                std::to_string(i % 50) + "," + std::to_string(i * 10) + "," +
                std::to_string(i * 20) + "," + std::to_string(i) + "\n";
    }
    return rows;
}

struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string output;      // the file it writes
    std::string write_entry; // the error log after a failed write or close
    std::string open_entry;  // ... after a failed open
};

// clang-format off
const Command kCommands[] = {
    {"Report", {"-CR", "demo", "demo.rpt"}, "demo.rpt",
     dos_text("Cannot write output file demo.rpt.\n"),
     dos_text("Cannot open output file demo.rpt.\n"
              "Check Path you defined and make sure it's correct\n")},
    {"List", {"-DL", "demo", "SYSOP", "0", "list"}, "list.DIS",
     dos_text("Cannot write output file list.DIS.\n"),
     dos_text("Cannot open output file list.DIS.\n"
              "Check Path you defined and make sure it's correct\n")},
};
// clang-format on

// Where the faults fall.
enum class Target {
    user_file,   // SQLite operations on bbsusr.dat (one group of support/fault_plans.h)
    output,      // the output file's open, writes and close
    error_log,   // PLOVAERR.LOG while an entry is written
    catastrophe, // CATASTRO.TXT while a catastrophe is logged
    memory,      // guarded allocations
};

struct LoopCase {
    std::size_t command;
    Target target;
    FaultGroup group; // for the user file
};

// The parts of a run the checks look at.
struct Outcome {
    RunResult run;
    bool reached = false;
    std::string output; // the output file ("" when absent)
    bool output_exists = false;
    std::string error_log;
    std::string catastrophe_log;
    std::string screen_text; // every row, one after the other
};

bool box_shown(const RunResult& run) {
    // The top of the box: a full block then upper halves, at row 8 column 7.
    return run.screen.size() > 8 && run.screen[8].find("\u2588\u2580\u2580\u2580") != std::string::npos;
}

class PlovaFaultLoop : public ::testing::TestWithParam<LoopCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(make_user_file(scratch_, users()));
        pristine_ = (scratch_.root() / "pristine.dat").string();
        std::filesystem::copy_file(scratch_.work() / "bbsusr.dat", pristine_);
        user_file_ = support::record_file_image(pristine_);
        ASSERT_TRUE(user_file_.ok());
        // What the command writes without a fault.
        Outcome clean = run_once(command(), "");
        ASSERT_EQ(clean.run.status, 1) << clean.run.output;
        ASSERT_TRUE(clean.output_exists);
        expected_output_ = clean.output;
        ASSERT_GT(expected_output_.size(), 8192u); // more than one stream buffer
        expected_screen_ = clean.run.screen;
        // What a catastrophe without a fault logs: the record manager absent.
        Outcome absent = run_once(command(), "", {{"DOS_RECORD_MANAGER", "off"}});
        ASSERT_EQ(absent.run.status, 90);
        absent_log_ = absent.catastrophe_log;
        ASSERT_FALSE(absent_log_.empty());
        // The entry a charge that is not a number leaves.
        Outcome bad_charge = run_once(bad_charge_command(), "");
        charge_entry_ = bad_charge.error_log;
        ASSERT_EQ(charge_entry_, dos_text("Credit charge must be a number!\n"));
    }

    const Command& command() const { return kCommands[GetParam().command]; }
    static Command bad_charge_command() {
        return {"BadCharge", {"-DL", "demo", "SYSOP", "1x", "list"}, "list.DIS", "", ""};
    }

    // Runs the command once in a fresh working folder with `setting` armed.
    Outcome run_once(const Command& c, const std::string& setting,
                     std::map<std::string, std::string> env = {}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.work())) {
            std::filesystem::remove_all(entry.path(), error);
        }
        if (!pristine_.empty()) std::filesystem::copy_file(pristine_, scratch_.work() / "bbsusr.dat");
        std::filesystem::path report = scratch_.root() / "faults.txt";
        std::filesystem::remove(report, error);
        if (!setting.empty()) {
            env[support::kFaultVariable] = setting;
            env[support::kFaultReportVariable] = report.string();
        }
        Outcome outcome;
        outcome.run = run_child(scratch_, kPlovaFaults, c.args, env);
        outcome.reached = !read_file(report).empty();
        outcome.output_exists = scratch_.exists(c.output);
        outcome.output = scratch_.file(c.output);
        outcome.error_log = scratch_.file("PLOVAERR.LOG");
        outcome.catastrophe_log = scratch_.file("CATASTRO.TXT");
        for (const std::string& row : outcome.run.screen) outcome.screen_text += row + "\n";
        return outcome;
    }

    // The checks every run passes, whatever the fault.
    void check_common(const Outcome& o, const std::string& where) {
        EXPECT_TRUE(o.run.status == 1 || o.run.status == 90)
            << where << ": exit status " << o.run.status << "\n"
            << o.run.output;
        EXPECT_EQ(o.run.output, "") << where << ": the program said something on its own";
        EXPECT_EQ(o.run.screen.size(), 25u) << where << ": no final screen";
        if (o.run.status == 90) {
            EXPECT_TRUE(box_shown(o.run)) << where << ": ended without the box\n"
                                          << o.screen_text;
        }
        if (!o.reached) {
            EXPECT_EQ(o.run.status, 1) << where << ": failed without meeting the fault";
            EXPECT_EQ(o.output, expected_output_) << where;
        }
        // A short or missing output always has an entry that says so, or
        // comes with the red box.
        if (o.output != expected_output_ && o.run.status == 1) {
            EXPECT_TRUE(o.error_log == command().write_entry || o.error_log == command().open_entry)
                << where << ": output short without a word\nlog: " << o.error_log;
        }
        // Without a fault nothing is logged (a fault met once the output was
        // whole, at its close, may still be reported: that errs on the safe side).
        if (o.run.status == 1 && !o.reached) {
            EXPECT_EQ(o.error_log, "") << where;
            EXPECT_EQ(o.catastrophe_log, "") << where;
        }
        // The user file is as it was.
        support::RecordFileImage image =
            support::record_file_image((scratch_.work() / "bbsusr.dat").string());
        EXPECT_TRUE(image.ok()) << where << ": " << image.integrity;
        EXPECT_EQ(image.rows, user_file_.rows) << where << ": the user file changed";
    }

    Scratch scratch_;
    std::string pristine_;
    support::RecordFileImage user_file_;
    std::string expected_output_;
    std::vector<std::string> expected_screen_;
    std::string absent_log_;
    std::string charge_entry_;
};

TEST_P(PlovaFaultLoop, EveryFaultEndsInAStatusTheBoxOrTheMemoryScreen) {
    const LoopCase& c = GetParam();
    auto loop = [&](const std::string& what, auto setting_of, auto check, bool sparse = false) {
        support::FaultLoopFigures figures = support::run_fault_loop(
            [&](unsigned nth) {
                std::string where = what + " at " + std::to_string(nth);
                Outcome o = run_once(command(), setting_of(nth));
                check_common(o, where);
                check(o, where);
                return o.reached;
            },
            what, sparse ? 24 : support::kDenseFaultRuns, sparse ? 4 : 8);
        std::printf("%s %s: %u runs, %u with the fault\n", command().name, what.c_str(),
                    figures.runs, figures.reached);
    };

    if (c.target == Target::user_file) {
        for (const FaultPlan& plan : fault_plans(c.group)) {
            loop(
                plan.what,
                [&](unsigned nth) {
                    if (plan.allocation) {
                        return support::sqlite_allocation_fault_setting(nth,
                                                                        plan.fault.persistent);
                    }
                    support::SqliteFault fault = plan.fault;
                    fault.nth = nth;
                    return support::fault_setting(fault);
                },
                [&](const Outcome& o, const std::string& where) {
                    if (!o.reached || o.run.status == 1) {
                        // Met after the scan (at the exit's close): the work is done.
                        EXPECT_EQ(o.output, expected_output_) << where;
                        return;
                    }
                    std::string expected =
                        plan.status == kStatusOutOfMemory
                            ? "There is not enough memory to continue."
                            : " ERROR " + std::to_string(plan.status) + " ON FILE \"bbsusr.dat\"";
                    EXPECT_NE(o.catastrophe_log.find(expected), std::string::npos)
                        << where << ": log " << o.catastrophe_log;
                },
                plan.allocation);
            if (HasFailure()) return;
        }
        return;
    }

    if (c.target == Target::output) {
        struct Row {
            FileOperation operation;
            int error;
        };
        const Row rows[] = {{FileOperation::kOpen, EACCES}, {FileOperation::kOpen, EMFILE}, {FileOperation::kWrite, ENOSPC}, {FileOperation::kWrite, EFBIG}, {FileOperation::kWrite, EIO}, {FileOperation::kClose, EIO}};
        for (const Row& row : rows) {
            for (bool persistent : {false, true}) {
                std::string what = std::string("output ") + support::file_operation_name(row.operation) +
                                   " " + std::strerror(row.error) + (persistent ? ", from then on" : "");
                loop(
                    what,
                    [&](unsigned nth) {
                        return support::file_fault_setting(row.operation, nth, row.error,
                                                           persistent, command().output);
                    },
                    [&](const Outcome& o, const std::string& where) {
                        EXPECT_EQ(o.run.status, 1) << where;
                        if (!o.reached) return;
                        EXPECT_EQ(o.error_log, row.operation == FileOperation::kOpen
                                                   ? command().open_entry
                                                   : command().write_entry)
                            << where;
                    });
                if (HasFailure()) return;
            }
        }
        return;
    }

    if (c.target == Target::error_log) {
        for (FileOperation operation :
             {FileOperation::kOpen, FileOperation::kWrite, FileOperation::kClose}) {
            std::string what = std::string("error log ") + support::file_operation_name(operation);
            support::FaultLoopFigures figures = support::run_fault_loop(
                [&](unsigned nth) {
                    std::string where = what + " at " + std::to_string(nth);
                    Outcome o = run_once(bad_charge_command(),
                                         support::file_fault_setting(operation, nth, ENOSPC, false,
                                                                     "PLOVAERR.LOG"));
                    EXPECT_EQ(o.run.status, 1) << where;
                    EXPECT_EQ(o.run.output, "") << where;
                    // The whole entry or none of it; the log says nothing of itself.
                    if (o.reached) {
                        EXPECT_TRUE(o.error_log.empty() || o.error_log == charge_entry_)
                            << where << ": " << o.error_log;
                    } else {
                        EXPECT_EQ(o.error_log, charge_entry_) << where;
                    }
                    EXPECT_FALSE(o.output_exists) << where;
                    return o.reached;
                },
                what);
            std::printf("%s: %u runs\n", what.c_str(), figures.runs);
            if (HasFailure()) return;
        }
        return;
    }

    if (c.target == Target::catastrophe) {
        for (FileOperation operation :
             {FileOperation::kOpen, FileOperation::kWrite, FileOperation::kClose}) {
            for (bool persistent : {false, true}) {
                std::string what = std::string("CATASTRO.TXT ") +
                                   support::file_operation_name(operation) +
                                   (persistent ? ", from then on" : "");
                support::FaultLoopFigures figures = support::run_fault_loop(
                    [&](unsigned nth) {
                        std::string where = what + " at " + std::to_string(nth);
                        Outcome o = run_once(
                            command(),
                            support::file_fault_setting(operation, nth, ENOSPC, persistent,
                                                        "CATASTRO.TXT"),
                            {{"DOS_RECORD_MANAGER", "off"}});
                        EXPECT_EQ(o.run.status, 90) << where;
                        EXPECT_TRUE(box_shown(o.run)) << where;
                        EXPECT_NE(o.screen_text.find("Run BTRIEVE"), std::string::npos) << where;
                        if (o.reached) {
                            EXPECT_TRUE(o.catastrophe_log.empty() || o.catastrophe_log == absent_log_)
                                << where << ": " << o.catastrophe_log;
                            if (operation == FileOperation::kOpen && o.catastrophe_log.empty()) {
                                EXPECT_NE(o.screen_text.find("(Can't open CATASTRO.TXT)"),
                                          std::string::npos)
                                    << where;
                            }
                        } else {
                            EXPECT_EQ(o.catastrophe_log, absent_log_) << where;
                        }
                        return o.reached;
                    },
                    what);
                std::printf("%s: %u runs\n", what.c_str(), figures.runs);
                if (HasFailure()) return;
            }
        }
        return;
    }

    // Guarded allocations.
    for (bool persistent : {false, true}) {
        std::string what = std::string("guarded allocation") + (persistent ? ", from then on" : "");
        loop(
            what,
            [&](unsigned nth) { return support::allocation_fault_setting(nth, persistent); },
            [&](const Outcome& o, const std::string& where) {
                if (!o.reached) return;
                EXPECT_EQ(o.run.status, 90) << where;
                EXPECT_NE(o.screen_text.find("There is not enough memory to continue."),
                          std::string::npos)
                    << where;
                EXPECT_NE(o.catastrophe_log.find("There is not enough memory to continue."),
                          std::string::npos)
                    << where;
            });
        if (HasFailure()) return;
    }
}

std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    for (std::size_t c = 0; c < std::size(kCommands); ++c) {
        for (FaultGroup group : kFaultGroups) cases.push_back({c, Target::user_file, group});
        for (Target target : {Target::output, Target::error_log, Target::catastrophe,
                              Target::memory}) {
            cases.push_back({c, target, FaultGroup::read});
        }
    }
    return cases;
}

const char* target_name(Target target) {
    switch (target) {
    case Target::user_file: return "UserFile";
    case Target::output: return "Output";
    case Target::error_log: return "ErrorLog";
    case Target::catastrophe: return "CatastropheLog";
    case Target::memory: return "GuardedAllocation";
    }
    return "?";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlovaFaultLoop, ::testing::ValuesIn(loop_cases()),
    [](const ::testing::TestParamInfo<LoopCase>& param) {
        std::string name = std::string(kCommands[param.param.command].name) +
                           target_name(param.param.target);
        if (param.param.target == Target::user_file) name += fault_group_name(param.param.group);
        return name;
    });

} // namespace
