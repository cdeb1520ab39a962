// The user ids an import has seen, compared as the user file's key compares
// them (a-z as A-Z), each with the CSV line it came from: finds a repeated id
// in constant time and holds a million ids in a few tens of megabytes. The
// folded ids lie one after another in blocks of their own (never moved, so the
// set grows without copying them), and an open-addressing table of 64-bit
// slots leads to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class UserIdSet {
public:
    UserIdSet();
    UserIdSet(const UserIdSet&) = delete;
    UserIdSet& operator=(const UserIdSet&) = delete;

    // Adds `id` (at most kMaxIdLength bytes) seen at `line`: true when no id
    // equal to it once folded was there; else false with that id's line in
    // *first_line, and the set unchanged.
    bool insert(std::string_view id, long line, long* first_line);

    // Number of ids held.
    std::size_t size() const { return count_; }

    // Lets go of every id and of the memory held.
    void clear();

    static constexpr std::size_t kMaxIdLength = 255;

private:
    // Where an entry starts in the blocks: block number * kBlockSize + offset.
    uint64_t store(std::string_view folded, long line);
    const unsigned char* entry_at(uint64_t where) const;
    void grow();

    static constexpr std::size_t kBlockSize = 1 << 20;

    std::vector<std::unique_ptr<unsigned char[]>> blocks_; // entries: line, length, folded id
    std::size_t block_used_ = 0;                           // bytes used in the last block
    std::vector<uint64_t> slots_;                          // 0 empty; else hash tag (high 24 bits) and entry + 1
    std::size_t count_ = 0;
};
