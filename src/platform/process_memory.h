#pragma once

namespace vantle {

// How the program's heap is kept: set once at start, before any thread.
void tuneProcessHeap();

// Gives the heap's whole free pages back to the system.
void releaseFreeMemory();

} // namespace vantle
