// Batch slots and the handle interface's failure paths.
#include <gtest/gtest.h>

#include "EncoderJ2kFixture.h"
#include "core/SurfaceFormat.h"
#include "encoder_j2k/EncoderJ2k.h"
#include "encoder_j2k/EncoderJ2kHandle.h"
#include "core/GlobalDeviceState.h"
// These tests drive the CPU stand-in's fault injection, so they exist only in its build.
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

using enctest::HostImage;

// The surface is constructed before the handle is created from it. On destruction the body
// destroys the handle first, and only then does the surface member free its memory, so the encoder
// never outlives the surface it was given. The constructor uses EXPECT because a gtest ASSERT
// cannot return from a constructor.
struct BatchEncoder {
  enctest::DeviceSurface surface;
  vexaEncoderJ2kHandle_t handle = nullptr;
  BatchEncoder(const vexaEncoderJ2kStaticParameters_t& sp, int w, int h, uint32_t slots)
      : surface(VEXA_I8, w, h) {
    EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, w, h, slots, &surface.surface), VEXA_OK);
  }
  ~BatchEncoder() { vexaEncoderJ2kDestroy(handle); }
};

// One device surface feeds all four slots: each upload overwrites the previous image, so an add
// has to take in the pixels before the next upload changes them. TransformBatch then codes the
// whole batch and hands back the first image, and GetNextEncodedImage hands back the others in the
// order they were added.
TEST(EncoderJ2kBatch, FourImagesComeBackInOrderAndDecode) {
  const int w = 16, h = 16;
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  sp.levels = 6;  // lowered to 5 for 16 x 16
  BatchEncoder enc(sp, w, h, 4);
  std::vector<HostImage> images;
  vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
  for (int i = 0; i < 4; ++i) {
    // Seeds 100 to 103 make the four images differ, so a swapped or repeated slot shows up in the
    // plane comparison at the end.
    images.push_back(enctest::NaturalImage(w, h, 1, 8, 100 + i));
    enc.surface.Upload(images.back());
    ASSERT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_OK);
  }
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_INVALID_VALUE) << "a fifth add";
  std::vector<std::vector<uint8_t>> files(4, std::vector<uint8_t>(65536));
  vexaEncoderJ2kReport_t report{};
  vexaEncoderJ2kOutput_t out{files[0].data(), files[0].size(), 0, 0};
  ASSERT_EQ(vexaEncoderJ2kTransformBatch(enc.handle, &out, &report), VEXA_OK);
  // The buffers start at 64 KiB and are cut to the reported size, since the later comparison and
  // the decoders need exactly the bytes of the codestream.
  files[0].resize(out.size);
  for (int i = 1; i < 4; ++i) {
    // The value -1 is never a valid count, so a call that leaves it unwritten fails the check
    // below.
    int32_t left = -1;
    vexaEncoderJ2kOutput_t next{files[i].data(), files[i].size(), 0, 0};
    ASSERT_EQ(vexaEncoderJ2kGetNextEncodedImage(enc.handle, &next, &report, &left), VEXA_OK);
    // The count excludes the image just returned: fetching image 1 leaves 2, and fetching image 3
    // leaves 0.
    EXPECT_EQ(left, 3 - i);
    files[i].resize(next.size);
  }
  // Single-image path: the same lowered level count in COD (SPcod byte 5 after the marker).
  std::vector<uint8_t> single;
  ASSERT_EQ(enctest::EncodeOnce(images[3], VEXA_I8, sp, dyn, &single), VEXA_OK);
  EXPECT_EQ(single, files[3]) << "batch and single paths write the same codestream";
  // After the two COD marker bytes come Lcod (2 bytes), Scod (1) and SGcod (4), so the level count
  // sits at i + 2 + 2 + 1 + 4 = i + 9. The loop bound keeps that read inside the file, and the
  // scan stops at the first match.
  for (size_t i = 0; i + 9 < files[3].size(); ++i) {
    if (files[3][i] == 0xFF && files[3][i + 1] == 0x52) {
      EXPECT_EQ(files[3][i + 9], 5);
      break;
    }
  }
  for (const char* tool : {"opj_decompress", "grk_decompress"}) {
    // A decoder that is not installed is passed over, and the checks above still run without it.
    if (!enctest::HaveTool(tool)) continue;
    for (int i = 0; i < 4; ++i) {
      HostImage decoded;
      ASSERT_TRUE(enctest::DecodeWithTool(tool, files[i], ".j2k", &decoded)) << tool << " image " << i;
      EXPECT_EQ(decoded.planes[0], images[i].planes[0]) << tool << " image " << i;
    }
  }
}

// Deferred streams run queued work only when something waits for it: the encoder must order
// its work after the caller's queued upload and wait before reading results on the host.
// Every lane order and poisoned fresh memory must give the same codestream as eager streams.
TEST(EncoderJ2kBatch, DeferredStreamsAndLaneOrdersGiveTheSameCodestreams) {
  namespace aids = vexa::cpu::test;
  // More than one slot selects the batch calls, while one slot selects the single-image call. A
  // tile of 0 leaves the image untiled, as batch images must not be split into tiles.
  struct Setup {
    vexaSurfaceFormat_t format;
    int w, h, tile;
    bool lossless;
    uint32_t slots;
  };
  // The three setups cover a lossless colour image in 3 x 2 tiles (70 x 50 cut by 32), a lossy
  // grey image with a byte target, and a lossless batch of three.
  for (const Setup& c : {Setup{VEXA_RGB8, 70, 50, 32, true, 1}, Setup{VEXA_I8, 40, 30, 0, false, 1},
                         Setup{VEXA_I8, 24, 20, 0, true, 3}}) {
    const int C = static_cast<int>(GetSurfaceChannels(c.format));
    std::vector<HostImage> images;
    for (uint32_t i = 0; i < c.slots; ++i) images.push_back(enctest::NaturalImage(c.w, c.h, C, 8, 40 + i));
    auto encode = [&]() {
      std::vector<std::vector<uint8_t>> files;
      enctest::DeviceSurface surface(c.format, c.w, c.h);
      vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(c.lossless);
      sp.tileWidth = sp.tileHeight = c.tile;
      vexaEncoderJ2kHandle_t handle = nullptr;
      EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, c.format, c.w, c.h, c.slots, &surface.surface), VEXA_OK);
      // Only the lossy setup gets a byte target, 400 bytes; the lossless ones pass 0 for no
      // target.
      vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, c.lossless ? 0 : 400, nullptr};
      std::vector<uint8_t> buffer(1 << 18);
      vexaEncoderJ2kOutput_t out{buffer.data(), buffer.size(), 0, 0};
      vexaEncoderJ2kReport_t report{};
      if (c.slots == 1) {
        // The upload is only queued here and nothing in the test waits for it, so a Transform that
        // did not order its work after the copy would read poisoned memory in the deferred runs.
        surface.Upload(images[0], true);
        EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, c.w, c.h, &out, &report), VEXA_OK);
        files.emplace_back(buffer.begin(), buffer.begin() + out.size);
      } else {
        for (const HostImage& img : images) {
          surface.Upload(img, true);
          EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(handle, &dyn, c.w, c.h), VEXA_OK);
        }
        EXPECT_EQ(vexaEncoderJ2kTransformBatch(handle, &out, &report), VEXA_OK);
        // Every call writes into the same buffer, so each codestream is copied out before the next
        // call replaces it.
        files.emplace_back(buffer.begin(), buffer.begin() + out.size);
        // Starting at 1 enters the loop for the second image. With three slots the calls report 1
        // and then 0, which gives three files in total.
        int32_t left = 1;
        while (left > 0) {
          EXPECT_EQ(vexaEncoderJ2kGetNextEncodedImage(handle, &out, &report, &left), VEXA_OK);
          files.emplace_back(buffer.begin(), buffer.begin() + out.size);
        }
      }
      vexaEncoderJ2kDestroy(handle);
      return files;
    };
    const auto eager = encode();
    ASSERT_EQ(eager.size(), c.slots);
    for (aids::LaneOrder order : {aids::LaneOrder::Forward, aids::LaneOrder::Reverse, aids::LaneOrder::Shuffled}) {
      // The settings go in before encode() because they have to cover the allocations and launches
      // made inside it.
      aids::SetDeferredStreams(true);
      aids::SetPoisonDeviceMemory(true);
      aids::SetLaneOrder(order, 5);
      const auto deferred = encode();
      aids::Reset();
      EXPECT_EQ(deferred, eager) << GetSurfaceFormatName(c.format) << " lane order " << static_cast<int>(order);
    }
  }
}

// The steps depend on each other: the slot taken by the negative-quality add stays occupied
// through the refusals that follow, the failed batch has to release it, and the last part refills
// both slots to prove that it did.
TEST(EncoderJ2kBatch, RefusalsAndRecoveryAfterAFailedBatch) {
  const int w = 32, h = 32;
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(false);
  BatchEncoder enc(sp, w, h, 2);
  enc.surface.Upload(enctest::NaturalImage(w, h, 1, 8, 1));
  vexaEncoderJ2kDynamicParameters_t dyn{0, -0.5f, 0, nullptr};
  vexaEncoderJ2kReport_t report{};
  std::vector<uint8_t> file(65536);
  vexaEncoderJ2kOutput_t out{file.data(), file.size(), 0, 0};
  // Transforming with no image added is a successful no-op, not an error.
  EXPECT_EQ(vexaEncoderJ2kTransformBatch(enc.handle, &out, &report), VEXA_OK) << "empty batch";
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_OK) << "negative quality passes";
  dyn.quality = 0.0f;
  // Zero is the refused quality, while the negative value above is accepted. A refused add must
  // not use up a slot: with two slots and one already taken, the valid add after these two
  // refusals can only succeed if neither of them claimed the second.
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_INVALID_VALUE);
  dyn.quality = 1.0f;
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, 0, h), VEXA_INVALID_SIZE);
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_OK);
  // A Tier-1 launch failure fails the batch and returns every slot.
  vexa::cpu::test::FailNthLaunch(2);
  // An injected launch failure is reported as an internal error by the batch call, whereas the
  // single-image Transform reports an execution failure for the same kind of fault.
  EXPECT_EQ(vexaEncoderJ2kTransformBatch(enc.handle, &out, &report), VEXA_INTERNAL_ERROR);
  // The injection is cleared before the retry, so that the following calls test recovery and not a
  // second fault.
  vexa::cpu::test::Reset();
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_OK);
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h), VEXA_OK) << "both slots free again";
  EXPECT_EQ(vexaEncoderJ2kTransformBatch(enc.handle, &out, &report), VEXA_OK);
  EXPECT_GT(out.size, 0u);
  int32_t left = -1;
  // TransformBatch returned the first of the two images, so this call fetches the second and
  // nothing is left.
  EXPECT_EQ(vexaEncoderJ2kGetNextEncodedImage(enc.handle, &out, &report, &left), VEXA_OK);
  EXPECT_EQ(left, 0);
}

// Creation with a tile size succeeds, and the refusal comes per image when it is added. A 32-wide
// image would need two 16-wide tile columns and is refused, while a 16 x 16 image fits into one
// tile and is accepted.
TEST(EncoderJ2kBatch, TiledBatchImagesAreRefused) {
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  sp.tileWidth = 16;
  BatchEncoder enc(sp, 32, 32, 2);
  vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, 32, 32), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, 16, 16), VEXA_OK);
}

TEST(EncoderJ2kHandle, CreateRefusalsLeaveTheHandleAndDestroyedHandlesAreRejected) {
  enctest::DeviceSurface grey(VEXA_I8, 64, 64);
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  // A recognisable non-null value shows whether a refused create wrote to the handle; it is
  // compared once after all the refusals.
  vexaEncoderJ2kHandle_t handle = reinterpret_cast<vexaEncoderJ2kHandle_t>(0x1234);
  // The surface was made for grey, so asking for RGB8 is a format mismatch. The next call asks for
  // a width of 65 on a surface whose maximum is 64, which is a size error instead.
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_RGB8, 64, 64, 1, &grey.surface), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 65, 64, 1, &grey.surface), VEXA_INVALID_SIZE);
  sp.outputBitDepth = 7;
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 64, 64, 1, &grey.surface), VEXA_INVALID_VALUE);
  // The parameters are restored before each further case, so exactly one field is out of range in
  // every create and the status can be traced to it.
  sp = enctest::DefaultStatic(true);
  sp.levels = 33;
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 64, 64, 1, &grey.surface), VEXA_INVALID_VALUE);
  sp = enctest::DefaultStatic(true);
  sp.ss1_x = 256;
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 64, 64, 1, &grey.surface), VEXA_INVALID_VALUE);
  sp = enctest::DefaultStatic(true);
  sp.maxQuality = 151.0f;
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 64, 64, 1, &grey.surface), VEXA_INVALID_VALUE);
  EXPECT_EQ(handle, reinterpret_cast<vexaEncoderJ2kHandle_t>(0x1234));

  sp = enctest::DefaultStatic(true);
  ASSERT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 64, 64, 1, &grey.surface), VEXA_OK);
  grey.Upload(enctest::NaturalImage(64, 64, 1, 8, 4));
  vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
  std::vector<uint8_t> file(1 << 18);
  // The capacity is declared as 10 bytes although the vector is far larger. The call still returns
  // VEXA_OK, so a caller has to check the overflow flag as well as the status.
  vexaEncoderJ2kOutput_t out{file.data(), 10, 0, 0};
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_OK);
  EXPECT_EQ(out.overflow, 1) << "a too small output raises the flag";
  out.capacity = file.size();
  dyn.quality = 0.0f;
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_INVALID_VALUE);
  dyn.quality = 1.0f;
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 0, 64, &out, nullptr), VEXA_INVALID_SIZE);
  // The COM marker segment has a 16-bit length that also counts its own 2 bytes and the 2-byte
  // registration value. That leaves 65535 - 4 = 65531 bytes of text, so 65532 is refused and 65531
  // passes below.
  std::vector<uint8_t> text(65532, 'a');
  vexaEncoderJ2kComment_t comment{text.data(), 65532};
  dyn.comment = &comment;
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_INVALID_VALUE);
  comment.length = 65531;
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_OK);
  // The same output struct carried overflow = 1 from the short-capacity call, so this also checks
  // that a later successful encode clears it.
  EXPECT_EQ(out.overflow, 0);
  dyn.comment = nullptr;
  // A Tier-1 launch failure is an execution failure and the handle stays usable.
  vexa::cpu::test::FailNthLaunch(3);
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_EXECUTION_FAILURE);
  vexa::cpu::test::Reset();
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_OK);
  EXPECT_EQ(vexaEncoderJ2kDestroy(handle), VEXA_OK);
  // The variable still holds the old value after the first destroy, so the interface has to
  // recognise a stale handle and not merely a null one.
  EXPECT_EQ(vexaEncoderJ2kDestroy(handle), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaEncoderJ2kTransform(handle, &dyn, 64, 64, &out, nullptr), VEXA_INVALID_HANDLE);
  int32_t left = 0;
  vexaEncoderJ2kReport_t report{};
  EXPECT_EQ(vexaEncoderJ2kGetNextEncodedImage(nullptr, &out, &report, &left), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaEncoderJ2kAddImageToBatch(nullptr, &dyn, 64, 64), VEXA_INVALID_HANDLE);
  EXPECT_EQ(vexaEncoderJ2kTransformBatch(nullptr, &out, &report), VEXA_INVALID_HANDLE);
}

// Code-blocks that a full MQ or gathering buffer cut or dropped never leave as a good
// codestream, lossy or lossless, single image or batch: the sizing avoids it, so the test
// shrinks the slots' buffers after creation.
TEST(EncoderJ2kHandle, CodedDataThatDoesNotFitItsBuffersFailsTheImage) {
  const int w = 64, h = 64;
  // The flag gather picks which limit is shrunk: the gathering size per tile when set, otherwise
  // the MQ size per code-block.
  struct Case {
    bool lossless, batch, gather;
  };
  for (const Case c : {Case{false, false, true}, Case{false, false, false}, Case{true, false, true},
                       Case{true, false, false}, Case{false, true, true}, Case{false, true, false}}) {
    const std::string what = std::string(c.lossless ? "lossless" : "lossy") + (c.batch ? " batch" : "") +
                             (c.gather ? " gathering buffer" : " MQ buffer");
    // The batch cases own two slots but add only one image per encode, so the loop below shrinks
    // every slot and the result does not depend on which one is used.
    BatchEncoder enc(enctest::DefaultStatic(c.lossless), w, h, c.batch ? 2 : 1);
    // Noise hardly compresses, so its coded data is certain to exceed the tiny limits set below.
    enc.surface.Upload(enctest::NoiseImage(w, h, 1, 8, 7));
    vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
    std::vector<uint8_t> file(1 << 20);
    vexaEncoderJ2kOutput_t out{file.data(), file.size(), 0, 0};
    vexaEncoderJ2kReport_t report{};
    // The lambda gives both paths one status: a failed add is returned as it is, and otherwise the
    // batch transform decides.
    auto encode = [&] {
      if (!c.batch) return vexaEncoderJ2kTransform(enc.handle, &dyn, w, h, &out, &report);
      const vexaStatus_t added = vexaEncoderJ2kAddImageToBatch(enc.handle, &dyn, w, h);
      return added != VEXA_OK ? added : vexaEncoderJ2kTransformBatch(enc.handle, &out, &report);
    };
    ASSERT_EQ(encode(), VEXA_OK) << what;
    // The test reaches into the live encoder and changes only the recorded sizes, not the
    // allocations. Since the values are lowered and later put back, the encoder never sees a limit
    // larger than the memory behind it.
    auto& slots = const_cast<EncoderJ2kMemorySpace&>(enc.handle->encoder->GetMemorySpace()).slots;
    std::vector<std::pair<int64_t, int32_t>> sizes;
    for (EncoderJ2kSlot& slot : slots) {
      // Both fields are saved whichever one is shrunk, so the restore loop needs no case
      // distinction.
      sizes.emplace_back(slot.gatherBytesPerTile, slot.mqBytesPerCodeblock);
      if (c.gather)
        slot.gatherBytesPerTile = 512;
      else
        slot.mqBytesPerCodeblock = 96;
    }
    out.size = 0;
    EXPECT_EQ(encode(), VEXA_EXECUTION_FAILURE) << what;
    for (size_t i = 0; i < slots.size(); ++i) {
      slots[i].gatherBytesPerTile = sizes[i].first;
      slots[i].mqBytesPerCodeblock = sizes[i].second;
    }
    // Success with the original sizes shows that the failure left no lasting state behind, and in
    // the batch cases that the slot was released.
    EXPECT_EQ(encode(), VEXA_OK) << what << ": the handle stays usable";
  }
}

// A square of 250 cut by 50 gives 5 x 5 = 25 tiles. The create call is expected to lower the
// number of tiles held in memory one at a time, and to leave the handle untouched when even a
// single tile does not fit.
TEST(EncoderJ2kMemory, CommitRetriesWithFewerTilesThenGivesUp) {
  enctest::DeviceSurface surface(VEXA_I8, 250, 250);
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  sp.tileWidth = sp.tileHeight = 50;  // 25 tiles
  // Without an NVML device the plan assumes unlimited memory (25 tiles per pass); every
  // device commit then fails: 25 -> 24 ... -> 1, then the final refusal.
  vexa::cpu::test::SetNvmlAbsent(true);
  const bool planned = GetGlobalDeviceState().nvmlDevice == nullptr;
  // The capacity is limited to 1 MiB only after the surface has been allocated, so the shortage
  // hits the encoder's own memory and not the test's input.
  vexa::cpu::test::SetDeviceCapacity(size_t{1} << 20);
  vexaEncoderJ2kHandle_t handle = reinterpret_cast<vexaEncoderJ2kHandle_t>(0x99);
  // The retries are visible only as printed lines, so standard output is captured around this one
  // call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 250, 250, 1, &surface.surface),
            VEXA_INSUFFICIENT_DEVICE_MEMORY);
  const std::string printed = testing::internal::GetCapturedStdout();
  vexa::cpu::test::Reset();
  EXPECT_EQ(handle, reinterpret_cast<vexaEncoderJ2kHandle_t>(0x99));
  if (planned) {  // an earlier test of this process may have found the NVML device already
    std::string expected;
    // The first attempt with 25 tiles prints nothing; each retry prints its count, which gives 24
    // lines from 24/25 down to 1/25.
    for (int n = 24; n >= 1; --n) expected += "Retry Memory_tile_count = " + std::to_string(n) + "/25\n";
    EXPECT_EQ(printed, expected);
  }
  // The same request succeeds once the limit is lifted, so the failed attempts did not leave the
  // encoder or the global state unusable.
  ASSERT_EQ(vexaEncoderJ2kCreate(&handle, &sp, VEXA_I8, 250, 250, 1, &surface.surface), VEXA_OK);
  EXPECT_EQ(vexaEncoderJ2kDestroy(handle), VEXA_OK);
}

}  // namespace

#endif  // !VEXA_USE_CUDA
