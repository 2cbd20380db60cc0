// A header outside the tree that includes the link (check_spellings.sh).
#include <outside_tools.h>
