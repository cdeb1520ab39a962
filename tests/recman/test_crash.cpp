// Crashes: a child process runs a random sequence of inserts, updates,
// deletes and transactions (ended or aborted) on a record file and is killed
// with SIGKILL at a random moment, again and again on the same file. The
// child tells each commit through a pipe. After every kill the file opens,
// passes its integrity check and holds exactly the records of some prefix of
// the child's sequence: every commit it told of, and at most the one it was
// making when it died. The next child goes on from there.
//
// `make test` runs a fixed seed; `make crash` a long random run, which can
// also arm a random SQLite fault in some children (CORVANE_CRASH_RUNS,
// CORVANE_CRASH_SEED, CORVANE_CRASH_FAULTS) and prints its figures.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine_calls.h"
#include "support/fault_plans.h"
#include "support/record_file_check.h"
#include "support/sqlite_faults.h"

namespace {

[[maybe_unused]] const bool faults_installed = (support::install_sqlite_faults(), true);

// 64-byte records: a 16-byte unique name (key 0), a 2-byte group with
// duplicates (key 1), the rest a version's bytes.
constexpr uint16_t kLength = 64;
using Record = std::vector<uint8_t>;
using Model = std::map<std::string, Record>; // name -> record

std::vector<uint8_t> file_spec() {
    return make_spec(kLength, 2, {{1, 16, kKeyFlagModifiable}, {17, 2, kKeyFlagExtendedType | kKeyFlagDuplicates | kKeyFlagModifiable, kKeyTypeInteger}});
}

Record make_record(const std::string& name, uint32_t version) {
    Record r(kLength, 0);
    std::memcpy(r.data(), name.data(), name.size());
    r[16] = static_cast<uint8_t>(version % 7);
    for (int i = 18; i < kLength; ++i) r[i] = static_cast<uint8_t>(version * 31 + i);
    return r;
}

// One write of a unit.
struct Write {
    enum Kind { insert,
                update,
                remove } kind;
    std::string name;
    Record record; // the new record (insert, update)
};

// One unit of the sequence: a single write, or a transaction of several
// that is ended (its writes take effect together) or aborted (none do).
struct Unit {
    bool transaction = false;
    bool aborted = false;
    std::vector<Write> writes;
};

// Applies `unit` to `model` (an aborted one changes nothing).
void apply_unit(const Unit& unit, Model& model) {
    if (unit.aborted) return;
    for (const Write& w : unit.writes) {
        if (w.kind == Write::remove) {
            model.erase(w.name);
        } else {
            model[w.name] = w.record;
        }
    }
}

// A random write that fits `model` as it is: an insert of a new name, or an
// update or delete of a name in it.
Write random_write(std::mt19937& random, Model& model, uint32_t& next_name) {
    int pick = static_cast<int>(random() % 10);
    // Half the writes insert while the file is small, a fifth past 500 records.
    if (model.empty() || pick < (model.size() > 500 ? 2 : 5)) {
        char name[17];
        std::snprintf(name, sizeof name, "n%08u", next_name++);
        Write w{Write::insert, name, {}};
        w.record = make_record(w.name, static_cast<uint32_t>(random()));
        model[w.name] = w.record;
        return w;
    }
    auto it = model.begin();
    std::advance(it, static_cast<long>(random() % model.size()));
    Write w{pick < 8 ? Write::update : Write::remove, it->first, {}};
    if (w.kind == Write::update) {
        w.record = make_record(w.name, static_cast<uint32_t>(random()));
        it->second = w.record;
    } else {
        model.erase(it);
    }
    return w;
}

// A sequence of `count` units that fits `start`: each unit's writes fit the
// model after the units before it.
struct Sequence {
    std::vector<Unit> units;
};

Sequence random_sequence(std::mt19937& random, const Model& start, int count, uint32_t& next_name) {
    Sequence s;
    Model model = start;
    for (int u = 0; u < count; ++u) {
        Unit unit;
        int pick = static_cast<int>(random() % 10);
        unit.transaction = pick >= 6;
        unit.aborted = pick == 9;
        int writes = unit.transaction ? 2 + static_cast<int>(random() % 4) : 1;
        Model scratch = model;
        for (int i = 0; i < writes; ++i) unit.writes.push_back(random_write(random, scratch, next_name));
        apply_unit(unit, model);
        s.units.push_back(unit);
    }
    return s;
}

// ------------------------------------------------------------- the child

// What the child writes through the pipe: the index of each unit committed
// (4 bytes), or kFailed and the index and status of a unit that failed.
constexpr uint32_t kFailed = 0xFFFFFFFFu;

// Runs one write; its status.
int16_t run_write(uint8_t* pb, const Write& w) {
    uint8_t key[255] = {};
    uint8_t data[kLength];
    if (w.kind == Write::insert) {
        Record r = w.record;
        return rm_call(pb, kOpInsert, r.data(), kLength, key, 0).status;
    }
    std::memcpy(key, w.name.data(), w.name.size());
    if (int16_t status = rm_call(pb, kOpGetEqual, data, kLength, key, 0).status) return status;
    if (w.kind == Write::remove) return rm_call(pb, kOpDelete, nullptr, 0, key, 0).status;
    Record r = w.record;
    return rm_call(pb, kOpUpdate, r.data(), kLength, key, 0).status;
}

// The child: opens `path`, runs the units, tells each commit; stops at the
// first failure. Never returns.
[[noreturn]] void child_main(const std::string& path, const Sequence& sequence, int pipe_out,
                             const FaultPlan* plan, unsigned nth) {
    auto tell = [pipe_out](uint32_t value) {
        ssize_t ignored = write(pipe_out, &value, sizeof value);
        (void)ignored;
    };
    if (plan != nullptr) arm_fault_plan(*plan, nth);
    uint8_t pb[128] = {};
    int16_t status = rm_open(pb, path);
    if (status != 0) {
        tell(kFailed);
        tell(0);
        tell(static_cast<uint32_t>(status));
        _exit(3);
    }
    for (uint32_t u = 0; u < sequence.units.size(); ++u) {
        const Unit& unit = sequence.units[u];
        if (unit.transaction) status = rm_call(pb, kOpBeginTransaction, nullptr, 0, nullptr, 0).status;
        for (const Write& w : unit.writes) {
            if (status == 0) status = run_write(pb, w);
        }
        if (unit.transaction) {
            if (status == 0) {
                uint16_t op = unit.aborted ? kOpAbortTransaction : kOpEndTransaction;
                status = rm_call(pb, op, nullptr, 0, nullptr, 0).status;
            } else {
                rm_call(pb, kOpAbortTransaction, nullptr, 0, nullptr, 0);
            }
        }
        if (status != 0) {
            tell(kFailed);
            tell(u);
            tell(static_cast<uint32_t>(status));
            _exit(3);
        }
        tell(u);
    }
    _exit(0);
}

// ------------------------------------------------------------ the parent

// The records of the file as a model; false when they cannot be read.
bool model_of_file(const std::string& path, Model* model) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT data FROM records", -1, &statement, nullptr) ==
              SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
        int bytes = sqlite3_column_bytes(statement, 0);
        // Each record carries its bytes (a seal of its own may follow them).
        if (data == nullptr || bytes < kLength) {
            ok = false;
            break;
        }
        Record r(data, data + kLength);
        std::string name(reinterpret_cast<const char*>(r.data()), strnlen(reinterpret_cast<const char*>(r.data()), 16));
        (*model)[name] = r;
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ok;
}

struct CrashFigures {
    unsigned runs = 0;
    unsigned killed = 0;   // children killed before they finished
    unsigned finished = 0; // children that finished before the kill
    unsigned faults = 0;   // children stopped by an injected fault
    unsigned commits = 0;  // commits told, over every child
    unsigned checked = 0;  // files checked after a child ended
    unsigned lost = 0;     // files that were not the state of some prefix
};

struct CrashOptions {
    unsigned runs;
    unsigned seed;
    int units = 300;           // units per child
    int most_delay_us = 20000; // the kill comes within this at first (it adapts)
    bool faults = false;       // arm a random SQLite fault in a third of the children
};

CrashFigures crash_runs(const CrashOptions& options) {
    CrashFigures figures;
    TempDir dir;
    std::string path = dir.file("crash.dat");
    EXPECT_EQ(rm_create(path, file_spec()), 0);
    std::mt19937 random(options.seed);
    Model model;
    uint32_t next_name = 0;
    // Adapted to the machine's speed, so that most children die part way:
    // shorter after a child that finished first, longer after one that died
    // before its tenth commit.
    int most_delay = options.most_delay_us;
    std::vector<FaultPlan> plans;
    for (FaultGroup group : kFaultGroups) {
        for (const FaultPlan& plan : fault_plans(group)) plans.push_back(plan);
    }

    for (unsigned run = 0; run < options.runs; ++run) {
        ++figures.runs;
        Sequence sequence = random_sequence(random, model, options.units, next_name);
        const FaultPlan* plan = nullptr;
        unsigned nth = 0;
        if (options.faults && random() % 3 == 0) {
            plan = &plans[random() % plans.size()];
            nth = 1 + static_cast<unsigned>(random() % 400);
        }
        int delay = static_cast<int>(random() % static_cast<unsigned>(most_delay));
        int pipes[2];
        EXPECT_EQ(pipe(pipes), 0);
        std::fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            child_main(path, sequence, pipes[1], plan, nth);
        }
        close(pipes[1]);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        // What the child told: commits, then perhaps a failure.
        std::vector<uint32_t> told;
        uint32_t value;
        while (read(pipes[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
            told.push_back(value);
        }
        close(pipes[0]);
        std::size_t committed = 0;
        bool failed = false;
        for (std::size_t i = 0; i < told.size(); ++i) {
            if (told[i] == kFailed) {
                failed = true;
                // An injected fault's status is one of the table's; anything
                // else is a fault of the engine.
                if (i + 2 < told.size() && plan == nullptr) {
                    ADD_FAILURE() << "run " << run << ": unit " << told[i + 1]
                                  << " failed with status " << told[i + 2] << " without a fault";
                }
                break;
            }
            EXPECT_EQ(told[i], committed) << "run " << run << ": commits out of order";
            ++committed;
        }
        figures.commits += static_cast<unsigned>(committed);
        if (failed) {
            ++figures.faults;
        } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
                   committed < sequence.units.size()) {
            ++figures.killed;
            if (committed < sequence.units.size() / 10) most_delay = most_delay * 5 / 4;
        } else {
            // Finished: it exited cleanly, or the kill came after its last
            // commit was told and before it could exit.
            bool killed_at_the_end = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
            EXPECT_TRUE(killed_at_the_end || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                << "run " << run << ": child status " << status;
            ++figures.finished;
            most_delay = std::max(1000, most_delay * 3 / 4);
        }

        // The file: whole, and the state after `committed` units or the one
        // after it (the unit in flight may have committed unseen).
        ++figures.checked;
        support::RecordFileImage image = support::record_file_image(path);
        Model found;
        bool readable = image.ok() && model_of_file(path, &found);
        Model expected = model;
        for (std::size_t u = 0; u < committed; ++u) apply_unit(sequence.units[u], expected);
        bool matched = readable && found == expected;
        if (!matched && readable && committed < sequence.units.size()) {
            apply_unit(sequence.units[committed], expected);
            matched = found == expected;
        }
        // The file opens through the engine too, and its Stat counts it.
        uint8_t pb[128] = {};
        int16_t opened = rm_open(pb, path);
        uint8_t stat[665];
        uint8_t key[255];
        Answer answer = rm_call(pb, kOpStat, stat, sizeof stat, key, 0);
        uint32_t records = static_cast<uint32_t>(stat[6] | stat[7] << 8 | stat[8] << 16 |
                                                 static_cast<uint32_t>(stat[9]) << 24);
        rm_call(pb, kOpClose, nullptr, 0, nullptr, 0);
        if (!matched || opened != 0 || answer.status != 0 || records != found.size()) {
            ++figures.lost;
            ADD_FAILURE() << "run " << run << " (seed " << options.seed << "): after " << committed
                          << " commits the file " << (readable ? "holds another state" : "is damaged: " + image.integrity)
                          << "; open " << opened << ", stat " << answer.status << ", "
                          << records << " records";
            break;
        }
        model = expected;
    }
    return figures;
}

void print(const CrashFigures& f, unsigned seed) {
    std::printf(
        "crash runs: seed %u, %u runs, %u killed, %u finished first, %u stopped by an "
        "injected fault, %u commits told, %u files checked, %u not a committed state\n",
        seed, f.runs, f.killed, f.finished, f.faults, f.commits, f.checked, f.lost);
}

TEST(Crash, KilledAtRandomTheFileHoldsAPrefixOfTheCommits) {
    CrashOptions options{40, 20240305};
    CrashFigures figures = crash_runs(options);
    print(figures, options.seed);
    EXPECT_EQ(figures.lost, 0u);
    EXPECT_GT(figures.killed, options.runs / 2); // most children die mid-way
}

// The long run of `make crash`: CORVANE_CRASH_RUNS children (skipped when
// unset), seed CORVANE_CRASH_SEED (else from the clock), a random SQLite
// fault in a third of them unless CORVANE_CRASH_FAULTS=0.
TEST(Crash, LongRandomRun) {
    const char* runs = std::getenv("CORVANE_CRASH_RUNS");
    if (runs == nullptr) GTEST_SKIP() << "set CORVANE_CRASH_RUNS (make crash)";
    const char* seed = std::getenv("CORVANE_CRASH_SEED");
    const char* faults = std::getenv("CORVANE_CRASH_FAULTS");
    CrashOptions options{static_cast<unsigned>(std::strtoul(runs, nullptr, 10)),
                         seed != nullptr && *seed != '\0'
                             ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                             : static_cast<unsigned>(std::random_device{}())};
    options.faults = faults == nullptr || std::strcmp(faults, "0") != 0;
    CrashFigures figures = crash_runs(options);
    print(figures, options.seed);
    EXPECT_EQ(figures.lost, 0u);
}

} // namespace
