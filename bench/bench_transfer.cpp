// The inputs of a user-file load and import, and the save-file reader's rate.
//
//   bench_transfer --make CSV SAVE COUNT   writes the same COUNT users as an
//                                          import CSV and as a save file
//   bench_transfer [benchmark flags]       reads the save file named by
//                                          BENCH_SAVE_FILE through the reader
//                                          (records and bytes per second)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/userfile/save_file.h"
#include "tools/userfile/user_csv.h"
#include "userfile/user_account.h"

namespace {

constexpr int kClasses = 7;
constexpr int kDays = 365;

// User number `i`: a unique id, one of kClasses classes, figures of both
// signs; its texts are `id` and `class_name`, which it points into.
UserAccount nth_user(long i, std::string& id, std::string& class_name) {
    char text[32];
    std::snprintf(text, sizeof text, "user%07ld", i);
    id = text;
    class_name = "CLASS" + std::to_string(i % kClasses);
    UserAccount user{};
    user.user_id = id.data();
    user.user_id_length = id.size();
    user.class_name = class_name.data();
    user.class_name_length = class_name.size();
    user.days_left = static_cast<int16_t>(i % kDays - 100);
    user.credits_available = static_cast<int32_t>(i);
    user.total_ever = static_cast<int32_t>(2 * i);
    user.total_paid = static_cast<int32_t>(-i);
    return user;
}

int make_inputs(const char* csv_path, const char* save_path, long count) {
    std::FILE* csv = std::fopen(csv_path, "wb");
    std::FILE* save = std::fopen(save_path, "wb");
    if (csv == nullptr || save == nullptr) {
        std::perror("bench_transfer");
        return 1;
    }
    std::fputs(kUserCsvHeader, csv);
    SaveFileWriter writer(save);
    std::vector<uint8_t> record(kUserRecordLength);
    std::string row;
    std::string id;
    std::string class_name;
    for (long i = 0; i < count; ++i) {
        UserAccount user = nth_user(i, id, class_name);
        row.clear();
        append_user_row(row, user);
        std::fwrite(row.data(), 1, row.size(), csv);
        write_user_account(user, record.data(), kUserRecordLength);
        writer.write(record.data(), record.size());
    }
    bool ok = writer.finish() && std::fclose(save) == 0;
    ok = std::fflush(csv) == 0 && std::fclose(csv) == 0 && ok;
    return ok ? 0 : 1;
}

void BM_ReadSaveFile(benchmark::State& state) {
    const char* path = std::getenv("BENCH_SAVE_FILE");
    if (path == nullptr) {
        state.SkipWithError("set BENCH_SAVE_FILE to a save file");
        return;
    }
    long records = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::FILE* in = std::fopen(path, "rb");
        if (in == nullptr) {
            state.SkipWithError("cannot open BENCH_SAVE_FILE");
            return;
        }
        SaveFileReader reader(save_file_source(in));
        while (reader.next() == SaveEntry::kRecord) {
            ++records;
            bytes += reader.length();
        }
        std::fclose(in);
    }
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadSaveFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) {
        return make_inputs(argv[2], argv[3], std::atol(argv[4]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
