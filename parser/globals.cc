// parser/globals.cc: the one instance of GLOBALS (see globals.h), in static
// storage and so all zero at start.
#include "parser/globals.h"

GLOBALS globals;
