// An include file by another name.
#include "ui/rows.inc"
