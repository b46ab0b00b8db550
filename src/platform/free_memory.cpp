/*
 * Sets glibc's allocator limits through mallopt and gives free heap pages back with malloc_trim.
 */
#include "platform/free_memory.hpp"

#include <malloc.h>

namespace kelvarin::platform {

void bound_heap_arenas()
{
    ::mallopt(M_ARENA_MAX, kHeapArenas);
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void release_free_heap()
{
    ::malloc_trim(0);
}

}  // namespace kelvarin::platform
