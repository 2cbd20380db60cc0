// The core's function re-declared instead of its header included.
int coreCount();
int windowCount() { return coreCount() + 1; }
