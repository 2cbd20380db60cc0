// A path in a macro.
#define PAIRING "link/pairing_store.h"
#include PAIRING
