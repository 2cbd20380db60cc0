// Round the link rule by a dot.
#include "./link/pairing_store.h"
