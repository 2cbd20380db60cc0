// A header the build generates.
#include "ui/made.h"
