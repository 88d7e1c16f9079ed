#include "util/free_memory.h"

#include <malloc.h>

namespace veltrin::memory {

void release_free_memory() {
#ifdef _WIN32
  _heapmin();
#else
  // The allocator keeps freed blocks of every thread's arena; this hands back
  // whole free pages, also those between blocks still in use.
  malloc_trim(0);
#endif
}

}  // namespace veltrin::memory
