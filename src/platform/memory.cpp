#include "platform/memory.hpp"

// Any C library header tells whether this is the GNU C library.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tamrix::platform {

void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
    // Elsewhere the allocator returns large free blocks on its own.
}

void useCompactHeap() {
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, 1);
    // Blocks of 1 MB and more (list answers, export files) are mapped on
    // their own and handed back when freed. Left to itself the allocator
    // raises this bound to the largest block freed so far, and a list answer
    // of thousands of records then stays in the heap for good.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace tamrix::platform
