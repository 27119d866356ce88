// Loading the codestreams a decoding run takes: one file, or every file a folder mask matches,
// into heap or page-locked memory.
#pragma once
#include <string>
#include <vector>

#include "core/vexaStatus.h"
#include "demo/BaseAllocator.h"
#include "demo/HostRecord.h"
#include "demo/PoolAllocators.h"
#include "demo/VexaAllocator.h"

using HostBytestream = Bytestream<VexaAllocator>;

// Reads the whole file into `stream` (its previous bytes are released). A file that does not
// open: "Input image file %s has not been found!" on the standard error stream and VEXA_IO_ERROR;
// a file that cannot be read whole: a message and VEXA_IO_ERROR; a failed allocation:
// "Memory allocation failed" and VEXA_INSUFFICIENT_HOST_MEMORY. Nothing is thrown.
vexaStatus_t LoadBytestream(const std::string& path, Bytestream<VexaAllocator>& stream);
vexaStatus_t LoadBytestream(const std::string& path, Bytestream<MallocAllocator>& stream);
// Into the pools of the multithreaded runs.
vexaStatus_t LoadBytestream(const std::string& path, Bytestream<ManagedVexaAllocator<0>>& stream);
vexaStatus_t LoadBytestream(const std::string& path, Bytestream<CollectionVexaAllocator<0>>& stream);

// Every file the mask matches, in name order, appended to `streams` with empty output names (the
// save step numbers them from -o). No file: "No input files found" and VEXA_IO_ERROR. The first
// file that fails to load ends the listing with its status.
vexaStatus_t LoadBytestreamFolder(const std::string& mask, std::vector<HostBytestream>& streams);

// The first file of a run: the path itself, or in folder mode the first file the mask matches
// ("No input files found" and VEXA_IO_ERROR when there is none).
vexaStatus_t FirstInputPath(const std::string& pathOrMask, bool folderMode, std::string& path);
