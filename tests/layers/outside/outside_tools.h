#pragma once
// A header outside the tree that reaches into it.
#include "link/pairing_store.h"
