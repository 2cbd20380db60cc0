// The link by -include on its compile line (check_spellings.sh gives it).
int forcedCount() { return 0; }
