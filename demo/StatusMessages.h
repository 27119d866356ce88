// The program's message for each SDK status.
#pragma once
#include "core/vexaStatus.h"

// The message (ending in a line feed) for a status; empty for VEXA_OK; "Unknown statement\n" for
// VEXA_UNSUPPORTED_SURFACE, VEXA_INSUFFICIENT_DRIVER_VERSION and every value not in the table.
const char* GetStatusMessage(vexaStatus_t status);

// Prints the status's message on the standard error stream; true only for VEXA_OK.
bool CheckStatus(vexaStatus_t status);
