// Start-up of the GPU: device choice and checks, vexaInit, the free-memory report through NVML and
// a host-to-device bandwidth measurement. Runs once on the main thread, before anything is traced.
#pragma once
#include "core/vexaStatus.h"

// Uses device deviceId, or device 0 (with a message) when there is no such device. Prints the
// device name, the available memory and the bandwidth on the standard output; failures print
// their own message on the standard error stream first.
// Returns VEXA_OK; VEXA_INVALID_DEVICE when there is no device or driver, the properties cannot
// be read (a negative id) or the compute capability is below 2.0; otherwise vexaInit's status or
// RunPciExpressBandwidthTest's.
vexaStatus_t InitDevice(int deviceId);

// Times one synchronous 100 MiB copy from page-locked host memory to the current device.
// megabytesPerSecond is 0 when the copy took no measurable time. Returns VEXA_OK;
// VEXA_INSUFFICIENT_HOST_MEMORY when the page-locked buffer cannot be allocated,
// VEXA_EXECUTION_FAILURE when a CUDA call fails (its error text printed on the standard error
// stream), VEXA_INTERNAL_ERROR when the page-locked buffer cannot be freed. Everything created
// is released on every path.
vexaStatus_t RunPciExpressBandwidthTest(float* megabytesPerSecond);

// MiB per second for a copy of the given size and time; 0 when the time is not above 0.
float BandwidthFromTime(double bytes, float milliseconds);
