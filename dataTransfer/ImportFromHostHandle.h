// The record behind vexaImportFromHostHandle_t.
#pragma once

#include "core/HandleSignature.h"
#include "dataTransfer/DataImport.h"
#include "dataTransfer/vexaDataTransfer.h"

// The signature is set (and the record registered as live) before the import is built, so a
// failed build clears it again on the way out; the deleting destructor destroys the import, then
// clears the signature, then releases the record.
struct vexaImportFromHostStruct : vexaSignature {
  vexaImportFromHostStruct(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                           vexaDeviceSurfaceBuffer** primaryOut)
      : import(format, maxWidth, maxHeight, primaryOut) {}
  virtual ~vexaImportFromHostStruct() = default;

  DataImport import;
};
