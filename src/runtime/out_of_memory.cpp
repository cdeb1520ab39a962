// The out-of-memory screen: exhausted memory reported the way a catastrophe is
// (the box without blinking, date and time, the message, one line in
// CATASTRO.TXT), then two lines of advice and a key wait, then the end of the
// program with status 90 or the recovery point with 49. It counts as two
// catastrophes, so no context line is logged and any later one asks for a
// reboot. No module state of its own.
#include "runtime/out_of_memory.h"

#include "console/console.h"
#include "runtime/catastrophe.h"
#include "text/keyboard.h"

namespace {

constexpr int16_t kPromptAttribute = 0x4E; // yellow on red
constexpr int16_t kOutOfMemoryResume = 49;

} // namespace

void out_of_memory_screen() {
    enter_catastrophe();
    count_extra_catastrophe();
    report_catastrophe(0, "There is not enough memory to continue.");
    screen_printf("Please either reduce your memory requirements\n");
    screen_printf("or install more memory, and try again.\n");
    screen_set_mapped_attribute(kPromptAttribute);
    screen_printf("    << Press any key to proceed >>");
    // Any key will do, a function key too; it is not looked at.
    (void)read_key_code();
    exit_without_recovery();
    resume_recovery_point(kOutOfMemoryResume);
}
