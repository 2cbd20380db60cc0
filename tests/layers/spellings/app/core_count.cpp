// A function of the core no header of the face declares.
int coreCount() { return 1; }
