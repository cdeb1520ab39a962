// The exit sequence (dos_at_exit in platform.h): the process's one exit hook,
// set with the C library once, and the steps it takes in their fixed order.
// The order is the stages' order, never the order of registration, which
// follows whichever layer happened to start first (the record manager
// registers from a static constructor, the output file at its first open).
//
// Module state (plain data, constant-initialised, so a static constructor may
// register a step before this file's own start, and the hook finds it valid):
//   steps, step_counts  the steps of each stage in registration order; none
//                       at load
//   hook_set            the hook is set with the C library (false at load)
#include <cstdlib>

#include "platform/machine_internal.h"

namespace {

constexpr int kStages = 2;        // ExitStage::output_files, record_files
constexpr int kStepsPerStage = 4; // room for a few layers in each

void (*steps[kStages][kStepsPerStage])();
int step_counts[kStages];
bool hook_set;

void run_stage(ExitStage stage) {
    int index = static_cast<int>(stage);
    for (int i = 0; i < step_counts[index]; ++i) steps[index][i]();
}

// The one exit hook: the order platform.h gives, and why.
void run_exit_sequence() {
    background_writer_at_exit();
    run_stage(ExitStage::output_files);
    run_stage(ExitStage::record_files);
    machine_at_exit();
}

} // namespace

bool exit_sequence_arm() {
    if (!hook_set) hook_set = std::atexit(run_exit_sequence) == 0;
    return hook_set;
}

bool dos_at_exit(ExitStage stage, void (*step)()) {
    int index = static_cast<int>(stage);
    if (step == nullptr || index < 0 || index >= kStages || step_counts[index] == kStepsPerStage)
        return false;
    if (!exit_sequence_arm()) return false;
    steps[index][step_counts[index]++] = step;
    return true;
}
