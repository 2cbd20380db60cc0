// A value of the link the windows may not use.
int pairingCount() { return 2; }
