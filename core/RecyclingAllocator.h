#pragma once

#include <cstddef>
#include <new>

namespace ostrel {

namespace recycling {

// Small blocks come from, and go back to, a bounded cache of the calling thread; other sizes, and
// a thread whose cache is already gone, go straight to the heap.
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes) noexcept;

} // namespace recycling

// For what the core builds and drops at every input: effect lists, effect nodes, ui objects. A
// steady stream of inputs wants the same few block sizes over and over, so the blocks the last
// input's effects let go of serve the next input's instead of the heap. Stateless: any two
// instances can free each other's blocks, on any thread.
template <class T> struct RecyclingAllocator {
    using value_type = T;

    RecyclingAllocator() noexcept = default;
    template <class U> RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(recycling::allocate(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        recycling::deallocate(block, n * sizeof(T));
    }

    template <class U> bool operator==(const RecyclingAllocator<U>&) const noexcept { return true; }
};

} // namespace ostrel
