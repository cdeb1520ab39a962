// The record coding of compressed files against two simpler ones, on the
// user records the benchmarks build and on random records of other layouts:
// the mean coded size and the time to decode (and to code) one record.
//   pairs      each zero run as a zero byte and its length (1 to 255), every
//              other byte as itself; decoded a byte at a time
//   zero runs  the engine's run format with zero runs and literals only
//   engine     the engine's coding (record_coding.h): zero runs, repeats of
//              any other byte, literals
// Each layout is a batch of 2048 records laid one after another, as a walk
// holds them; each time is the median of 9 passes over the batch (spread
// min-max).
//
//   bench_coding
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "recman/record_coding.h"

namespace {

constexpr int kBatch = 2048;
constexpr int kPasses = 9;

using Record = std::vector<uint8_t>;

// ------------------------------------------------------------- layouts

void put_text(Record& r, std::size_t at, const std::string& text) {
    std::memcpy(r.data() + at, text.data(), std::min(text.size(), r.size() - at));
}
void put_number(Record& r, std::size_t at, std::size_t width, uint64_t value) {
    for (std::size_t i = 0; i < width; ++i) r[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The users of bench/make_user_file.cpp (338 bytes).
Record user_record(long i) {
    Record r(338, 0);
    char id[64];
    std::snprintf(id, sizeof id, "user%07ld.%s", i, i % 3 == 0 ? "sysop-of-the-night-board" : "x");
    put_text(r, 0, id);
    put_text(r, 256, i % 10 == 0 ? "MEMBERS" : "CLASS" + std::to_string(i % 7));
    long sign = i % 5 == 0 ? -1 : 1;
    put_number(r, 276, 2, static_cast<uint64_t>(sign * (i % 32768)));
    put_number(r, 280, 4, static_cast<uint64_t>(sign * (i * 37 % 2000000)));
    put_number(r, 284, 4, static_cast<uint64_t>(i * 2654435761u));
    put_number(r, 288, 4, static_cast<uint64_t>(i % 1000));
    return r;
}

// The users of bench/import.sh's CSV (338 bytes).
Record imported_user(long i) {
    static const char* const classes[] = {"NEW", "USER", "SYSOP", "VIP"};
    Record r(338, 0);
    char id[64];
    std::snprintf(id, sizeof id, "Caller %08lx %ld", (i * 2654435761L) % 4294967296L, i);
    put_text(r, 0, id);
    put_text(r, 256, classes[i % 4]);
    put_number(r, 276, 2, static_cast<uint64_t>(i % 365));
    put_number(r, 280, 4, static_cast<uint64_t>((i * 7) % 100000));
    put_number(r, 284, 4, static_cast<uint64_t>((i * 13) % 1000000));
    put_number(r, 288, 4, static_cast<uint64_t>(i % 1000));
    return r;
}

std::string random_text(std::mt19937& random, std::size_t most) {
    std::string text;
    std::size_t length = random() % (most + 1);
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
}

// A record of 4 to 40 random fields (texts padded with zeros or blanks,
// little-endian numbers of small or any value, binary bytes), 100 to 1000
// bytes long. `blank` pads every text with blanks instead.
Record field_record(std::mt19937& random, bool blank) {
    Record r;
    int fields = 4 + static_cast<int>(random() % 37);
    for (int f = 0; f < fields && r.size() < 1000; ++f) {
        std::size_t at = r.size();
        switch (random() % 5) {
        case 0: // a text field
        case 1: {
            std::size_t width = 4 + random() % 60;
            r.resize(at + width, blank ? ' ' : 0);
            put_text(r, at, random_text(random, width));
            break;
        }
        case 2: { // a small number
            std::size_t width = std::size_t{1} << (random() % 4);
            r.resize(at + width, 0);
            put_number(r, at, width, random() % 1000);
            break;
        }
        case 3: { // a number of any value
            std::size_t width = std::size_t{1} << (random() % 4);
            r.resize(at + width, 0);
            put_number(r, at, width, (static_cast<uint64_t>(random()) << 32) | random());
            break;
        }
        default: { // binary bytes
            std::size_t width = 2 + random() % 14;
            for (std::size_t i = 0; i < width; ++i) r.push_back(static_cast<uint8_t>(random()));
            break;
        }
        }
    }
    if (r.size() < 100) r.resize(100, blank ? ' ' : 0);
    return r;
}

Record random_bytes(std::mt19937& random) {
    Record r(338);
    for (uint8_t& b : r) b = static_cast<uint8_t>(random());
    return r;
}

// ------------------------------------------------------------- codings

// pairs: a zero byte and the run's length for each zero run.
std::size_t encode_pairs(const uint8_t* record, std::size_t length, uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t at = 0; at < length;) {
        if (record[at] != 0) {
            out[written++] = record[at++];
            continue;
        }
        std::size_t run = 1;
        while (at + run < length && run < 255 && record[at + run] == 0) ++run;
        out[written++] = 0;
        out[written++] = static_cast<uint8_t>(run);
        at += run;
    }
    return written;
}
long decode_pairs(const uint8_t* coded, std::size_t length, uint8_t* out, std::size_t room) {
    std::size_t made = 0;
    for (std::size_t at = 0; at < length;) {
        if (coded[at] != 0) {
            if (made == room) return -1;
            out[made++] = coded[at++];
            continue;
        }
        if (at + 1 == length) return -1;
        std::size_t run = coded[at + 1];
        if (run > room - made) return -1;
        std::memset(out + made, 0, run);
        made += run;
        at += 2;
    }
    return static_cast<long>(made);
}

// zero runs: the engine's format without repeats.
std::size_t put_run(uint8_t kind, std::size_t length, uint8_t* out) {
    if (length <= 62) {
        out[0] = static_cast<uint8_t>(kind | (length - 1));
        return 1;
    }
    if (length <= 318) {
        out[0] = static_cast<uint8_t>(kind | 62);
        out[1] = static_cast<uint8_t>(length - 63);
        return 2;
    }
    out[0] = static_cast<uint8_t>(kind | 63);
    out[1] = static_cast<uint8_t>(length);
    out[2] = static_cast<uint8_t>(length >> 8);
    return 3;
}
std::size_t encode_zero_runs(const uint8_t* record, std::size_t length, uint8_t* out) {
    std::size_t written = 0;
    std::size_t literal = 0;
    auto flush = [&](std::size_t end) {
        if (end == literal) return;
        written += put_run(0x00, end - literal, out + written);
        std::memcpy(out + written, record + literal, end - literal);
        written += end - literal;
    };
    for (std::size_t at = 0; at < length;) {
        std::size_t run = 1;
        while (at + run < length && record[at + run] == record[at]) ++run;
        if (record[at] == 0 && run >= 3) {
            flush(at);
            written += put_run(0x40, run, out + written);
            literal = at + run;
        }
        at += run;
    }
    flush(length);
    return written;
}

struct Coding {
    const char* name;
    std::size_t (*encode)(const uint8_t*, std::size_t, uint8_t*);
    long (*decode)(const uint8_t*, std::size_t, uint8_t*, std::size_t);
};
const Coding kCodings[] = {
    {"pairs", encode_pairs, decode_pairs},
    {"zero runs", encode_zero_runs, decode_record},
    {"engine", encode_record, decode_record},
};

// ------------------------------------------------------------- timing

struct Figures {
    double median, low, high;
};
template <class Pass>
Figures time_passes(Pass pass) {
    std::vector<double> ns;
    for (int p = 0; p < kPasses; ++p) {
        auto start = std::chrono::steady_clock::now();
        pass();
        auto end = std::chrono::steady_clock::now();
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / kBatch);
    }
    std::sort(ns.begin(), ns.end());
    return {ns[kPasses / 2], ns.front(), ns.back()};
}

void measure(const char* layout, const std::vector<Record>& records) {
    double whole = 0;
    for (const Record& r : records) whole += static_cast<double>(r.size());
    std::printf("%s: %d records, %.1f bytes each\n", layout, kBatch, whole / kBatch);
    for (const Coding& coding : kCodings) {
        // Each coding laid one after another, as the read stream holds them.
        std::vector<uint8_t> coded;
        std::vector<std::pair<std::size_t, std::size_t>> places;
        std::vector<uint8_t> room(2 * 1024 + 64);
        for (const Record& r : records) {
            std::size_t n = coding.encode(r.data(), r.size(), room.data());
            places.emplace_back(coded.size(), n);
            coded.insert(coded.end(), room.begin(), room.begin() + static_cast<long>(n));
        }
        uint8_t out[4096];
        bool exact = true;
        for (std::size_t i = 0; i < records.size(); ++i) {
            long n = coding.decode(coded.data() + places[i].first, places[i].second, out, sizeof out);
            exact = exact && n == static_cast<long>(records[i].size()) &&
                    std::memcmp(out, records[i].data(), records[i].size()) == 0;
        }
        uint64_t sink = 0;
        Figures decode = time_passes([&] {
            for (std::size_t i = 0; i < records.size(); ++i) {
                long n = coding.decode(coded.data() + places[i].first, places[i].second, out,
                                       sizeof out);
                sink += static_cast<uint64_t>(n) + out[0];
            }
        });
        Figures encode = time_passes([&] {
            for (const Record& r : records) sink += coding.encode(r.data(), r.size(), room.data());
        });
        std::printf("  %-10s %7.1f bytes (%5.1f%%)  decode %6.1f ns (%.1f-%.1f)  "
                    "code %6.1f ns (%.1f-%.1f)%s%s\n",
                    coding.name, static_cast<double>(coded.size()) / kBatch,
                    100.0 * static_cast<double>(coded.size()) / whole, decode.median, decode.low,
                    decode.high, encode.median, encode.low, encode.high,
                    exact ? "" : "  DOES NOT ROUND-TRIP", sink == 1 ? " " : "");
    }
}

} // namespace

int main() {
    std::mt19937 random(20240601);
    std::vector<Record> records;
    for (long i = 0; i < kBatch; ++i) records.push_back(user_record(i * 488 + 7));
    measure("user records (bench/make_user_file)", records);
    records.clear();
    for (long i = 0; i < kBatch; ++i) records.push_back(imported_user(i * 488 + 7));
    measure("user records (bench/import.sh)", records);
    records.clear();
    for (int i = 0; i < kBatch; ++i) records.push_back(field_record(random, false));
    measure("random fields, texts padded with zeros", records);
    records.clear();
    for (int i = 0; i < kBatch; ++i) records.push_back(field_record(random, true));
    measure("random fields, texts padded with blanks", records);
    records.clear();
    for (int i = 0; i < kBatch; ++i) records.push_back(random_bytes(random));
    measure("random bytes", records);
    return 0;
}
