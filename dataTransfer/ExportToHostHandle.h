// The record behind vexaExportToHostHandle_t.
#pragma once

#include "core/HandleSignature.h"
#include "dataTransfer/DataExport.h"
#include "dataTransfer/vexaDataTransfer.h"

// As the import record: signature first, then the export (which never owns its source surface).
struct vexaExportToHostStruct : vexaSignature {
  vexaExportToHostStruct(vexaSurfaceFormat_t* hostFormatOut, vexaDeviceSurfaceBuffer* source)
      : exporter(hostFormatOut, source) {}
  virtual ~vexaExportToHostStruct() = default;

  DataExport exporter;
};
