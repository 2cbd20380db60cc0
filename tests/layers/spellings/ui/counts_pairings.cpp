// The link's function re-declared by a window.
int pairingCount();
int shownPairings() { return pairingCount(); }
