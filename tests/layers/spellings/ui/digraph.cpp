// A digraph for the hash: the reader of lines misses it, the records do not.
%:include "link/pairing_store.h"
