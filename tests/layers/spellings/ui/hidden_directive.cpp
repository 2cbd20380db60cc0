// A comment inside the directive.
#/**/include "link/pairing_store.h"
