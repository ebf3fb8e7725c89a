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
    // Free space above 128 KB at the heap's top goes back at once.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace tamrix::platform
