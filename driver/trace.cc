// driver/trace.cc: the trace level's one definition (see trace.h).
#include "driver/trace.h"

int16_t trace = 0;
