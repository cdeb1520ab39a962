// A long fixed-seed random sequence of inserts, updates, deletes, gets and
// steps, run against the record manager and against a plain in-memory model
// of the same rules; both must agree on every call (status, record, key,
// returned length), and after every write on the counts Stat answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine_calls.h"

namespace {

// 32-byte records:
//   0 name, 10 bytes: key 0, unique, modifiable, case-insensitive
//  10 score, int32: key 1, duplicates, modifiable, signed
//  14 zone, uint16, then tag, 4 bytes descending: key 2, duplicates, not modifiable
//  20 payload
constexpr uint16_t kLength = 32;
constexpr int kKeys = 3;
constexpr int kSteps = 20000;

std::vector<uint8_t> spec(uint16_t file_flags) {
    return make_spec(kLength, kKeys,
                     {{1, 10, 0x0400 | 0x0002},
                      {11, 4, 0x0100 | 0x0001 | 0x0002, 1},
                      {15, 2, 0x0100 | 0x0010 | 0x0001, 14},
                      {17, 4, 0x0040 | 0x0001}},
                     file_flags);
}

using Bytes = std::vector<uint8_t>;

// The key bytes of a record as the caller sees them.
Bytes key_of(const Bytes& r, int key) {
    switch (key) {
    case 0: return Bytes(r.begin(), r.begin() + 10);
    case 1: return Bytes(r.begin() + 10, r.begin() + 14);
    default: return Bytes(r.begin() + 14, r.begin() + 20);
    }
}

uint8_t fold(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Three-way comparison of two key values of `key`, by the key's own rules.
int compare(int key, const Bytes& a, const Bytes& b) {
    if (key == 0) {
        for (int i = 0; i < 10; ++i) {
            if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
        }
        return 0;
    }
    if (key == 1) {
        int32_t x, y;
        std::memcpy(&x, a.data(), 4);
        std::memcpy(&y, b.data(), 4);
        return x < y ? -1 : x > y ? 1
                                  : 0;
    }
    uint16_t x = static_cast<uint16_t>(a[0] | a[1] << 8), y = static_cast<uint16_t>(b[0] | b[1] << 8);
    if (x != y) return x < y ? -1 : 1;
    for (int i = 2; i < 6; ++i) {
        if (a[i] != b[i]) return a[i] > b[i] ? -1 : 1; // descending
    }
    return 0;
}

// The model: records by position, each with its insertion sequence per key,
// and the same currency rules as the engine.
struct Model {
    struct Row {
        int64_t position;
        Bytes data;
        int64_t sequence[kKeys];
    };
    std::vector<Row> rows; // ascending position
    int64_t next_sequence = 1;

    enum Physical { kBefore,
                    kOn,
                    kGap } physical = kBefore;
    int64_t position = 0;
    bool updatable = false;
    bool logical = false;
    int logical_key = 0;
    Bytes logical_value;
    int64_t logical_sequence = 0;

    // (value, sequence) order on `key`.
    static int place_compare(int key, const Bytes& v, int64_t s, const Bytes& w, int64_t t) {
        int c = compare(key, v, w);
        if (c != 0) return c;
        return s < t ? -1 : s > t ? 1
                                  : 0;
    }

    Row* find(int64_t p) {
        for (Row& r : rows) {
            if (r.position == p) return &r;
        }
        return nullptr;
    }

    // The first row (forward) or last row (backward) of key order whose
    // place satisfies `want` (-1 below, 1 above, relative to (v, s)).
    Row* seek(int key, bool forward, const Bytes& v, int64_t s, bool inclusive_value,
              bool by_value_only) {
        Row* best = nullptr;
        for (Row& r : rows) {
            Bytes k = key_of(r.data, key);
            // An empty value stands for the end of the path: every row qualifies.
            int c = v.empty()       ? (forward ? 1 : -1)
                    : by_value_only ? compare(key, k, v)
                                    : place_compare(key, k, r.sequence[key], v, s);
            bool ok = forward ? (c > 0 || (inclusive_value && c == 0)) : (c < 0 || (inclusive_value && c == 0));
            if (!ok) continue;
            if (best == nullptr) {
                best = &r;
                continue;
            }
            int d = place_compare(key, k, r.sequence[key], key_of(best->data, key), best->sequence[key]);
            if (forward ? d < 0 : d > 0) best = &r;
        }
        return best;
    }

    // "records R, unique U0 U1 U2": what Stat must answer.
    std::string counts() const {
        std::string out = "records " + std::to_string(rows.size()) + ", unique";
        for (int key = 0; key < kKeys; ++key) {
            std::vector<Bytes> seen;
            for (const Row& r : rows) {
                Bytes k = key_of(r.data, key);
                bool known = false;
                for (const Bytes& v : seen) known = known || compare(key, v, k) == 0;
                if (!known) seen.push_back(k);
            }
            out += " " + std::to_string(seen.size());
        }
        return out;
    }

    void stand_on(const Row& r, int key, bool key_only) {
        physical = kOn;
        position = r.position;
        updatable = !key_only;
        logical = key >= 0;
        if (logical) {
            logical_key = key;
            logical_value = key_of(r.data, key);
            logical_sequence = r.sequence[key];
        }
    }
};

struct Outcome {
    int16_t status;
    uint16_t length;
    Bytes data;
    Bytes key;
};

std::string describe(const Outcome& o) {
    std::string s = "status " + std::to_string(o.status) + " length " + std::to_string(o.length) + " data ";
    for (uint8_t b : o.data) s += std::to_string(b) + ",";
    s += " key ";
    for (uint8_t b : o.key) s += std::to_string(b) + ",";
    return s;
}

class Differential : public ::testing::Test {
protected:
    // The whole sequence on a file created with `file_flags`.
    void run_calls(uint16_t file_flags);

    TempDir dir;
    uint8_t pb[128] = {};
    Model model;
    std::mt19937 random{20261222};

    int pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

    Bytes random_record() {
        static const char* const kNames[] = {"amy", "Bo", "cy", "DEE", "ed", "flo", "gus",
                                             "hal", "ivy", "jo", "kim", "lu", "max", "ned"};
        Bytes r(kLength, 0);
        std::string name = kNames[pick(14)];
        for (char& c : name) {
            if (pick(2)) c = static_cast<char>(c ^ 0x20); // either case
        }
        std::memcpy(r.data(), name.data(), name.size());
        int32_t score = pick(7) - 3;
        if (pick(5) == 0) score = pick(2) ? INT32_MIN + pick(3) : INT32_MAX - pick(3);
        std::memcpy(&r[10], &score, 4);
        uint16_t zone = static_cast<uint16_t>(pick(3) == 0 ? 0xFFFF - pick(2) : pick(3));
        r[14] = static_cast<uint8_t>(zone);
        r[15] = static_cast<uint8_t>(zone >> 8);
        for (int i = 16; i < 20; ++i) r[i] = static_cast<uint8_t>('a' + pick(3));
        for (int i = 20; i < kLength; ++i) r[i] = static_cast<uint8_t>(random());
        return r;
    }

    // The engine's side of one call.
    Outcome engine(uint16_t operation, Bytes data, Bytes key_in, uint8_t key_number) {
        Outcome o;
        Bytes key(255, 0xCC);
        std::copy(key_in.begin(), key_in.end(), key.begin());
        data.resize(kLength, 0xDD);
        Answer a = rm_call(pb, operation, data.data(), kLength, key.data(), key_number);
        o.status = a.status;
        o.length = a.length;
        if (operation == kOpGetPosition) data.resize(4);
        o.data = data;
        o.key = key;
        return o;
    }

    // The engine's Stat in the form of Model::counts (each segment of key 2
    // must carry the same count).
    std::string engine_counts() {
        uint8_t answer[665];
        uint8_t key[255];
        if (rm_call(pb, kOpStat, answer, sizeof answer, key, 0).status != 0) return "Stat failed";
        auto u32 = [&answer](int at) {
            return static_cast<uint32_t>(answer[at] | answer[at + 1] << 8 | answer[at + 2] << 16 |
                                         answer[at + 3] << 24);
        };
        std::string out = "records " + std::to_string(u32(6)) + ", unique";
        for (int segment : {0, 1, 2}) out += " " + std::to_string(u32(16 + 16 * segment + 6));
        if (u32(16 + 16 * 3 + 6) != u32(16 + 16 * 2 + 6)) out += " (segments disagree)";
        return out;
    }
};

void Differential::run_calls(uint16_t file_flags) {
    std::string path = dir.file("diff.dat");
    ASSERT_EQ(rm_create(path, spec(file_flags)), 0);
    ASSERT_EQ(rm_open(pb, path, 0xFF), 0); // accelerated: the same rules, fewer syncs

    for (int step = 0; step < kSteps; ++step) {
        Model& m = model;
        int choice = pick(100);
        uint8_t key_number = static_cast<uint8_t>(pick(kKeys));
        if (m.logical && pick(4) != 0) key_number = static_cast<uint8_t>(m.logical_key);
        if (pick(40) == 0) key_number = 255;

        uint16_t operation = 0;
        Bytes data(kLength, 0xDD);
        Bytes key_in;
        Outcome expect{0, kLength, data, Bytes(255, 0xCC)};
        auto put_key = [&](const Bytes& r, int k) {
            std::copy(r.begin(), r.end(), expect.key.begin());
            (void)k;
        };
        auto deliver = [&](const Bytes& r) {
            expect.data = r;
            expect.length = kLength;
        };
        auto valid_key = [&](uint8_t k) { return k < kKeys; };

        if (choice < 22) { // Insert
            operation = kOpInsert;
            data = random_record();
            if (m.rows.size() > 40 && pick(2) == 0) {
                choice = 22; // keep the file small: delete instead
            } else {
                expect.data = data;
                if (!valid_key(key_number) && key_number != 255) {
                    expect.status = 6;
                } else {
                    bool duplicate = false;
                    for (auto& r : m.rows) {
                        duplicate = duplicate || compare(0, key_of(r.data, 0), key_of(data, 0)) == 0;
                    }
                    if (duplicate) {
                        expect.status = 5;
                    } else {
                        Model::Row row;
                        row.position = m.rows.empty() ? 1 : m.rows.back().position + 1;
                        row.data = data;
                        for (int k = 0; k < kKeys; ++k) row.sequence[k] = m.next_sequence;
                        ++m.next_sequence;
                        m.rows.push_back(row);
                        m.stand_on(row, key_number == 255 ? -1 : key_number, false);
                        if (key_number != 255) put_key(key_of(data, key_number), key_number);
                    }
                }
            }
        }
        if (choice >= 22 && choice < 30) { // Delete
            operation = kOpDelete;
            if (!m.updatable || m.physical != Model::kOn) {
                expect.status = 8;
            } else if (m.logical && key_number != m.logical_key) {
                expect.status = 7;
            } else {
                m.rows.erase(std::find_if(m.rows.begin(), m.rows.end(),
                                          [&](const Model::Row& r) { return r.position == m.position; }));
                m.physical = Model::kGap;
                m.updatable = false;
            }
        } else if (choice >= 30 && choice < 42) { // Update
            operation = kOpUpdate;
            Model::Row* current = m.physical == Model::kOn ? m.find(m.position) : nullptr;
            data = current != nullptr ? current->data : random_record();
            // Change a field or two: the name, the score, the zone (not modifiable), the payload.
            Bytes other = random_record();
            if (pick(3) == 0) std::copy(other.begin(), other.begin() + 10, data.begin());
            if (pick(3) == 0) std::copy(other.begin() + 10, other.begin() + 14, data.begin() + 10);
            if (pick(8) == 0) std::copy(other.begin() + 14, other.begin() + 20, data.begin() + 14);
            std::copy(other.begin() + 20, other.end(), data.begin() + 20);
            expect.data = data;
            if (!valid_key(key_number) && key_number != 255) {
                expect.status = 6;
            } else if (!m.updatable || m.physical != Model::kOn) {
                expect.status = 8;
            } else if (m.logical && key_number != m.logical_key) {
                expect.status = 7;
            } else {
                bool changed[kKeys];
                for (int k = 0; k < kKeys && expect.status == 0; ++k) {
                    changed[k] = compare(k, key_of(data, k), key_of(current->data, k)) != 0;
                    if (!changed[k]) continue;
                    if (k == 2) {
                        expect.status = 10;
                    } else if (k == 0) {
                        for (auto& r : m.rows) {
                            if (r.position != current->position &&
                                compare(0, key_of(r.data, 0), key_of(data, 0)) == 0) {
                                expect.status = 5;
                            }
                        }
                    }
                }
                if (expect.status == 0) {
                    bool any = changed[0] || changed[1] || changed[2];
                    for (int k = 0; k < kKeys; ++k) {
                        if (changed[k]) current->sequence[k] = m.next_sequence;
                    }
                    if (any) ++m.next_sequence;
                    current->data = data;
                    if (m.logical) {
                        m.logical_value = key_of(data, m.logical_key);
                        m.logical_sequence = current->sequence[m.logical_key];
                    }
                    if (key_number != 255) put_key(key_of(data, key_number), key_number);
                }
            }
        } else if (choice >= 42 && choice < 80) { // Gets, some key-only
            static const uint16_t kGets[] = {kOpGetEqual, kOpGetNext, kOpGetNext, kOpGetPrevious,
                                             kOpGetPrevious, kOpGetGreater, kOpGetGreaterOrEqual,
                                             kOpGetLess, kOpGetLessOrEqual, kOpGetFirst, kOpGetLast};
            uint16_t get = kGets[pick(11)];
            bool key_only = pick(6) == 0;
            operation = static_cast<uint16_t>(get + (key_only ? kOpKeyOnlyBias : 0));
            int k = key_number;
            if (valid_key(key_number)) {
                // A key value: an existing one, or a random one.
                Bytes source = !m.rows.empty() && pick(3) != 0 ? m.rows[pick(int(m.rows.size()))].data
                                                               : random_record();
                key_in = key_of(source, k);
                std::copy(key_in.begin(), key_in.end(), expect.key.begin());
            }
            Model::Row* found = nullptr;
            if (!valid_key(key_number)) {
                expect.status = 6;
            } else if ((get == kOpGetNext || get == kOpGetPrevious) && !m.logical) {
                expect.status = 8;
            } else if ((get == kOpGetNext || get == kOpGetPrevious) && m.logical_key != k) {
                expect.status = 7;
            } else {
                switch (get) {
                case kOpGetNext: found = m.seek(k, true, m.logical_value, m.logical_sequence, false, false); break;
                case kOpGetPrevious: found = m.seek(k, false, m.logical_value, m.logical_sequence, false, false); break;
                case kOpGetEqual:
                    found = m.seek(k, true, key_in, 0, true, true);
                    if (found != nullptr && compare(k, key_of(found->data, k), key_in) != 0) found = nullptr;
                    break;
                case kOpGetGreater: found = m.seek(k, true, key_in, 0, false, true); break;
                case kOpGetGreaterOrEqual: found = m.seek(k, true, key_in, 0, true, true); break;
                case kOpGetLess: found = m.seek(k, false, key_in, 0, false, true); break;
                case kOpGetLessOrEqual: found = m.seek(k, false, key_in, 0, true, true); break;
                case kOpGetFirst: found = m.seek(k, true, {}, 0, true, false); break;
                case kOpGetLast: found = m.seek(k, false, {}, 0, true, false); break;
                }
                if (found == nullptr) {
                    expect.status = get == kOpGetEqual ? 4 : 9;
                } else {
                    m.stand_on(*found, k, key_only);
                    put_key(key_of(found->data, k), k);
                    if (!key_only) deliver(found->data);
                }
            }
        } else if (choice >= 80 && choice < 94) { // Steps
            static const uint16_t kSteps4[] = {kOpStepFirst, kOpStepLast, kOpStepNext, kOpStepNext,
                                               kOpStepPrevious};
            operation = kSteps4[pick(5)];
            Model::Row* found = nullptr;
            if (operation == kOpStepFirst || (operation == kOpStepNext && m.physical == Model::kBefore)) {
                found = m.rows.empty() ? nullptr : &m.rows.front();
            } else if (operation == kOpStepLast) {
                found = m.rows.empty() ? nullptr : &m.rows.back();
            } else if (operation == kOpStepNext) {
                for (auto& r : m.rows) {
                    if (r.position > m.position) {
                        found = &r;
                        break;
                    }
                }
            } else if (m.physical != Model::kBefore) {
                for (auto& r : m.rows) {
                    if (r.position < m.position) found = &r;
                }
            }
            if (found == nullptr) {
                expect.status = 9;
            } else {
                m.stand_on(*found, -1, false);
                deliver(found->data);
            }
        } else if (choice >= 94) { // Get Position, then sometimes Get Direct from it
            if (pick(2) == 0) {
                operation = kOpGetPosition;
                if (m.physical != Model::kOn) {
                    expect.status = 8;
                } else {
                    expect.data.assign(4, 0);
                    for (int i = 0; i < 4; ++i) expect.data[i] = static_cast<uint8_t>(m.position >> (8 * i));
                    expect.length = 4;
                }
            } else {
                operation = kOpGetDirect;
                int64_t position = m.rows.empty() || pick(5) == 0 ? pick(60) : m.rows[pick(int(m.rows.size()))].position;
                for (int i = 0; i < 4; ++i) data[i] = static_cast<uint8_t>(position >> (8 * i));
                expect.data = data;
                Model::Row* found = position > 0 ? m.find(position) : nullptr;
                if (!valid_key(key_number) && key_number != 255) {
                    expect.status = 6;
                } else if (found == nullptr) {
                    expect.status = 43;
                } else {
                    m.stand_on(*found, key_number == 255 ? -1 : key_number, false);
                    if (key_number != 255) put_key(key_of(found->data, key_number), key_number);
                    deliver(found->data);
                }
            }
        }

        Outcome got = engine(operation, data, key_in, key_number);
        if (operation == kOpGetPosition) expect.data.resize(4);
        if (expect.status != 0 && operation != kOpGetPosition) {
            // On a refusal nothing is delivered: the buffer stays as sent.
            expect.data = data;
            expect.data.resize(kLength, 0xDD);
            expect.length = kLength;
            if (operation == kOpGetPosition) expect.data.resize(4);
            expect.key = Bytes(255, 0xCC);
            std::copy(key_in.begin(), key_in.end(), expect.key.begin());
        }
        if (operation == kOpGetPosition && expect.status != 0) {
            expect.data = Bytes(data.begin(), data.begin() + 4);
            expect.length = kLength;
        }
        ASSERT_EQ(got.status, expect.status) << "step " << step << " operation " << operation
                                             << " key " << int(key_number);
        ASSERT_EQ(describe(got), describe(expect)) << "step " << step << " operation " << operation
                                                   << " key " << int(key_number);
        if (operation == kOpInsert || operation == kOpUpdate || operation == kOpDelete) {
            ASSERT_EQ(engine_counts(), model.counts()) << "step " << step << " operation " << operation;
        }
    }
    // The file ends with the model's records, in physical order.
    std::vector<Bytes> stored;
    uint8_t r[kLength];
    uint8_t key[255];
    for (Answer a = rm_call(pb, kOpStepFirst, r, kLength, key, 0); a.status == 0;
         a = rm_call(pb, kOpStepNext, r, kLength, key, 0)) {
        stored.emplace_back(r, r + kLength);
    }
    std::vector<Bytes> expected;
    for (auto& row : model.rows) expected.push_back(row.data);
    EXPECT_EQ(stored, expected);
}

TEST_F(Differential, EngineAndModelAgreeOnEveryCall) { run_calls(0); }

// The same calls on a file that keeps its records compressed: the caller
// sees the same records, lengths, keys and statuses.
TEST_F(Differential, EngineAndModelAgreeOnEveryCallInACompressedFile) { run_calls(0x0008); }

} // namespace
