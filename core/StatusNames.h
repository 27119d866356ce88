// Trace names of the status codes.
#pragma once

#include "core/vexaStatus.h"

// The text a trace line shows for a status: the constant's name for 0, 2-18 and 20-23;
// "other" for 19, 24 and every value outside the table. Never null.
const char* GetStatusTraceName(int status);
