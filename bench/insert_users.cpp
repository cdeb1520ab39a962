// A board that signs up users without pause, for bench/readers.sh: opens the
// user file at PATH normally (every commit synced) and inserts one user after
// another, each its own write, for SECONDS seconds (or until SIGTERM); then
// prints "inserts N refused R seconds S rate I" (R: inserts answered other
// than 0, such as 85). Its users are WRITER000000001 ... in class WRITERS.
//
//   insert_users PATH SECONDS
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/record_manager_interface.h"
#include "record/record.h"
#include "userfile/user_account.h"

namespace {

volatile sig_atomic_t stop = 0;

void on_term(int) { stop = 1; }

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: insert_users PATH SECONDS\n");
        return 2;
    }
    const char* path = argv[1];
    const double seconds = std::atof(argv[2]);
    signal(SIGTERM, on_term);
    set_open_mode(kOpenModeNormal);
    RecordFile* file = open_record_file(path, kUserRecordLength);
    uint8_t record[kUserRecordLength];
    char id[kUserIdRoom];
    char class_name[kClassNameRoom] = "WRITERS";
    long inserts = 0;
    long refused = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    double elapsed = 0;
    while (!stop && elapsed < seconds) {
        std::snprintf(id, sizeof id, "WRITER%09ld", inserts + refused + 1);
        UserAccount user{};
        user.user_id = id;
        user.user_id_length = std::strlen(id);
        user.class_name = class_name;
        user.class_name_length = std::strlen(class_name);
        write_user_account(user, record, kUserRecordLength);
        int16_t status =
            record_manager_call(kOpInsert, record, file->key_buffer, 0, kUserRecordLength);
        if (status == kStatusOk) {
            ++inserts;
        } else {
            ++refused;
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    close_record_file(file);
    std::printf("inserts %ld refused %ld seconds %.3f rate %.1f\n", inserts, refused, elapsed,
                elapsed > 0 ? static_cast<double>(inserts) / elapsed : 0.0);
    return 0;
}
