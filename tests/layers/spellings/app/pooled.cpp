// An object of the core that check_spellings.sh links into runtime's library too.
int coreCount();
int pooledCount() { return coreCount() + 2; }
