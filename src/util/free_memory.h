#pragma once

// Giving memory the program no longer uses back to the system.

namespace veltrin::memory {

// Returns the free memory the allocator keeps for later use, after a burst
// of work has ended, so the process shrinks back towards its idle size.
// Costs a few milliseconds: not for every request.
void release_free_memory();

}  // namespace veltrin::memory
