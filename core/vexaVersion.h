// Version text that the trace records for the SDK and for each library (four dot-separated numbers).
#pragma once

#define VEXA_PRODUCT_NAME "Orvanta SDK"
#define VEXA_PRODUCT_VERSION "1.0.0.0"
