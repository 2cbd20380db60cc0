// Its library's precompiled header reaches a folder above (check_spellings.sh).
int pchCount() { return 0; }
