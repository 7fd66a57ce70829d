#include "core/RecyclingAllocator.h"

#include <array>

namespace ostrel::recycling {

namespace {

// Sizes are rounded up to whole granules; a block of one size class serves any size in it.
constexpr std::size_t granule = 16;
constexpr std::size_t sizeClasses = 32;    // blocks up to 512 bytes
constexpr std::size_t blocksPerClass = 16; // at most 256 KiB held per thread

// Under AddressSanitizer every block goes back to the heap, so that a use after free is caught
// rather than landing in a block handed out again.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool recycles = false;
#else
constexpr bool recycles = true;
#endif

struct Cache {
    std::array<std::array<void*, blocksPerClass>, sizeClasses> blocks{};
    std::array<std::size_t, sizeClasses> counts{};

    ~Cache();
};

// Trivially destructible, so still readable by whatever the thread frees after its cache is gone.
thread_local bool cacheGone = false;
thread_local Cache cache;

Cache::~Cache() {
    for (std::size_t c = 0; c < sizeClasses; ++c) {
        for (std::size_t i = 0; i < counts[c]; ++i) {
            ::operator delete(blocks[c][i]);
        }
    }
    cacheGone = true;
}

// The block's size class (index into the cache), or sizeClasses when it is not cached.
std::size_t sizeClassOf(std::size_t bytes) {
    if (!recycles || bytes == 0 || bytes > granule * sizeClasses || cacheGone) {
        return sizeClasses;
    }
    return (bytes + granule - 1) / granule - 1;
}

} // namespace

void* allocate(std::size_t bytes) {
    const std::size_t c = sizeClassOf(bytes);
    if (c == sizeClasses) {
        return ::operator new(bytes);
    }
    if (cache.counts[c] > 0) {
        return cache.blocks[c][--cache.counts[c]];
    }
    return ::operator new((c + 1) * granule);
}

void deallocate(void* block, std::size_t bytes) noexcept {
    const std::size_t c = sizeClassOf(bytes);
    if (c == sizeClasses || cache.counts[c] == blocksPerClass) {
        ::operator delete(block);
        return;
    }
    cache.blocks[c][cache.counts[c]++] = block;
}

} // namespace ostrel::recycling
