// A path split by a backslash-newline.
#include "li\
nk/pairing_store.h"
