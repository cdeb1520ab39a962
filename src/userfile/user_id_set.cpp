// The set of user ids an import has seen (see user_id_set.h).
//
// An entry in the blocks: the line (8 bytes, little-endian), the id's length
// (1 byte), then the folded id. A slot holds the top 24 bits of the id's hash
// (checked before the entry is read) above the entry's place + 1 (40 bits: a
// terabyte of ids). The table doubles when half full.
#include "userfile/user_id_set.h"

#include <cstring>

namespace {

constexpr std::size_t kFirstSlots = 1024; // a power of two
constexpr int kPlaceBits = 40;
constexpr uint64_t kPlaceMask = (uint64_t{1} << kPlaceBits) - 1;
constexpr std::size_t kEntryHeader = 9; // line (8), length (1)

// FNV-1a over the folded bytes, then mixed so the low bits (the table index)
// depend on every byte.
uint64_t hash_of(std::string_view folded) {
    uint64_t h = 0xCBF29CE484222325u;
    for (char c : folded) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3u;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDu;
    h ^= h >> 33;
    return h;
}

uint64_t tag_of(uint64_t hash) { return hash >> kPlaceBits << kPlaceBits; }

} // namespace

UserIdSet::UserIdSet() : slots_(kFirstSlots, 0) {}

uint64_t UserIdSet::store(std::string_view folded, long line) {
    std::size_t need = kEntryHeader + folded.size();
    if (blocks_.empty() || block_used_ + need > kBlockSize) {
        blocks_.push_back(std::make_unique<unsigned char[]>(kBlockSize));
        block_used_ = 0;
    }
    unsigned char* entry = blocks_.back().get() + block_used_;
    uint64_t value = static_cast<uint64_t>(line);
    for (int i = 0; i < 8; ++i) entry[i] = static_cast<unsigned char>(value >> (8 * i));
    entry[8] = static_cast<unsigned char>(folded.size());
    std::memcpy(entry + kEntryHeader, folded.data(), folded.size());
    uint64_t where = (blocks_.size() - 1) * kBlockSize + block_used_;
    block_used_ += need;
    return where;
}

const unsigned char* UserIdSet::entry_at(uint64_t where) const {
    return blocks_[where / kBlockSize].get() + where % kBlockSize;
}

void UserIdSet::grow() {
    std::vector<uint64_t> previous = std::move(slots_);
    slots_.assign(previous.size() * 2, 0);
    std::size_t mask = slots_.size() - 1;
    for (uint64_t slot : previous) {
        if (slot == 0) continue;
        const unsigned char* entry = entry_at((slot & kPlaceMask) - 1);
        std::string_view id(reinterpret_cast<const char*>(entry + kEntryHeader), entry[8]);
        std::size_t i = hash_of(id) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

bool UserIdSet::insert(std::string_view id, long line, long* first_line) {
    char folded_bytes[kMaxIdLength];
    std::size_t length = id.size() < kMaxIdLength ? id.size() : kMaxIdLength;
    for (std::size_t i = 0; i < length; ++i) {
        char c = id[i];
        folded_bytes[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    std::string_view folded(folded_bytes, length);
    uint64_t hash = hash_of(folded);
    uint64_t tag = tag_of(hash);
    std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
        if ((slots_[i] & ~kPlaceMask) != tag) continue;
        const unsigned char* entry = entry_at((slots_[i] & kPlaceMask) - 1);
        if (entry[8] != length || std::memcmp(entry + kEntryHeader, folded.data(), length) != 0) {
            continue;
        }
        uint64_t value = 0;
        for (int b = 7; b >= 0; --b) value = value << 8 | entry[b];
        *first_line = static_cast<long>(value);
        return false;
    }
    slots_[i] = tag | (store(folded, line) + 1);
    if (++count_ * 2 > slots_.size()) grow();
    return true;
}

void UserIdSet::clear() {
    std::vector<std::unique_ptr<unsigned char[]>>().swap(blocks_);
    block_used_ = 0;
    std::vector<uint64_t>(kFirstSlots, 0).swap(slots_);
    count_ = 0;
}
