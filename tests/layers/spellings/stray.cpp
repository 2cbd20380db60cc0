// A file directly in src/, in no folder of the layers.
int strayCount() { return 0; }
