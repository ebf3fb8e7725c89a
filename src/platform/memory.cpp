#include "platform/memory.hpp"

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

}  // namespace tamrix::platform
