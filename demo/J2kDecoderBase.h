// The common part of the single-image and batch decoding loops: the options turned into the
// decoder's parameters, the decoder and export handles, and the export and write of each image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/SurfaceFormat.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/BytestreamLoading.h"
#include "demo/GpuTimerPtr.h"
#include "demo/ImageLoading.h"
#include "demo/J2kDecoderOptions.h"

class J2kDecoderBase {
 public:
  virtual ~J2kDecoderBase();

  // Copies the options and fills the static and dynamic parameters from them and from the first
  // input's image information (which must outlive the decoder). The stream buffers hold at least
  // the first stream and largestInputSize bytes. Always VEXA_OK.
  static vexaStatus_t InitParameters(J2kDecoderBase& base, const J2kDecoderOptions& options,
                                     vexaJ2kImageInfo_t* info);

  // The export handle on a descriptor-only surface, the decoder for `batchSize` images, then the
  // export pointed at the decoder's output surface. The device memory both requested goes to
  // *memoryResult when given and `quiet` is set, else it is printed.
  vexaStatus_t CreateHandles(uint32_t batchSize, double* memoryResult);
  // Destroys the decoder and the export; the first failing status (VEXA_OK otherwise).
  vexaStatus_t DestroyHandles();

  // Decodes every input -repeat times, writing each image when it is done.
  virtual vexaStatus_t Decode(std::vector<HostBytestream>& inputs) = 0;

  // The status of the first image that could not be decoded and of the first write that failed
  // (VEXA_OK when none did). Neither stops the run: the other images are still decoded and written.
  vexaStatus_t imageStatus = VEXA_OK;
  vexaStatus_t saveStatus = VEXA_OK;

  // The first of: `status`, a failed image, a failed write.
  vexaStatus_t RunStatus(vexaStatus_t status) const;

  // A codestream may be larger than the raw image it holds (the headers of a tiny image, lossless
  // coding of noise): the decoder's stream buffers are laid out for the largest input known.
  uint64_t largestInputSize = 0;

  vexaSurfaceFormat_t hostSurfaceFormat = VEXA_I8;
  J2kDecoderOptions options;
  vexaDecoderJ2kStaticParameters_t staticParameters{};
  vexaDecoderJ2kDynamicParameters_t dynamicParameters{};
  vexaDecoderJ2kHandle_t decoder = nullptr;
  vexaExportToHostHandle_t exporter = nullptr;
  vexaDeviceSurfaceBuffer* outputSurface = nullptr;
  vexaDeviceSurfaceBuffer* placeholderSurface = nullptr;
  bool quiet = false;
  GpuTimerPtr timer;  // made with -info
  double totalTime = 0.0;

 protected:
  // With -info, the GPU timer for the export copies.
  vexaStatus_t CreateTimer();

  // Copies the output surface's current image (the size the report gives) into `host`, grown as
  // needed, and adds the copy time to `seconds` with -info; then writes it as the file of the -o
  // template numbered `number`: the image's place in the run's sequence (each input -repeat
  // times, in listing order), so that a failed image leaves its own number out instead of
  // shifting the names of the images after it, as the multithreaded run numbers them. A failed
  // write is kept in saveStatus and does not stop the run; a failed copy is returned.
  vexaStatus_t ExportImage(HostImage& host, const vexaDecoderJ2kReport_t& report, uint32_t number,
                           double& seconds);

  // "ERROR: Image ... was not decoded" and the status kept in imageStatus when it is the first.
  void NoteFailedImage(const std::string& inputName, vexaStatus_t status);

  // Repetition `repetition` of input `input`: its place in the run's sequence, which numbers
  // its output file.
  uint32_t ImageNumber(size_t input, int32_t repetition) const;

  // Decodes `input` with the single-image transform and, unless -discard, writes it as file
  // `number` (ExportImage), adding its decoding time to `seconds`; with `printReport` and -info
  // the image's report follows a good write. `decoded` tells whether an image came out (one that
  // did not is noted with NoteFailedImage). Returns a failed export's status.
  vexaStatus_t DecodeOne(HostImage& host, const HostBytestream& input, uint32_t number, bool printReport,
                         double& seconds, bool& decoded);

 private:
  uint64_t hostCapacity_ = 0;  // bytes of the host image's buffer
};

// The report's comment belongs to the caller.
void FreeReportComment(vexaDecoderJ2kReport_t& report);
