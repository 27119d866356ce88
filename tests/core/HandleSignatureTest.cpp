/*
 * Checks which pointers pass as live handles, and that the SDK context is itself such a handle,
 * pointing at the global trace context and device state. A handle needs both a known address and
 * the valid signature word, so null, freed, overwritten and made-up records are refused.
 */
#include <gtest/gtest.h>

#include "core/HandleSignature.h"
#include "core/SdkContext.h"
#include "core/TraceContext.h"
#include "core/vexaException.h"

namespace {

struct FakeHandle : vexaSignature {
  int payload = 7;
};

// Turns the check's exception into a status, so accepted and refused handles compare alike.
vexaStatus_t StatusOfCheck(const vexaSignature* h) {
  try {
    CheckHandleSignature(h);
    return VEXA_OK;
  } catch (const vexaException& e) {
    return e.GetStatus();
  }
}

}  // namespace

TEST(HandleSignature, NullDestroyedClearedAndLive) {
  EXPECT_EQ(StatusOfCheck(nullptr), VEXA_INVALID_HANDLE);

  auto* live = new FakeHandle;
  EXPECT_EQ(live->signature, vexaSignature::kValidHandle);
  EXPECT_EQ(StatusOfCheck(live), VEXA_OK);

  live->signature = 0;  // a record whose word is not the valid value
  EXPECT_EQ(StatusOfCheck(live), VEXA_INVALID_HANDLE);
  live->signature = vexaSignature::kValidHandle;

  // Kept as a volatile integer, so the compiler cannot tie the later pointer to the deleted
  // object.
  volatile uintptr_t address = reinterpret_cast<uintptr_t>(static_cast<vexaSignature*>(live));
  delete live;
  const auto* stale = reinterpret_cast<const vexaSignature*>(address);  // freed: the check must reject it without reading it (ASan would report a read)
  EXPECT_EQ(StatusOfCheck(stale), VEXA_INVALID_HANDLE);
  EXPECT_FALSE(IsRegisteredHandle(stale));

  // An address that never held a record.
  FakeHandle* foreign = reinterpret_cast<FakeHandle*>(alignof(FakeHandle) * 1024);
  EXPECT_EQ(StatusOfCheck(foreign), VEXA_INVALID_HANDLE);

  FakeHandle original;
  // The copy lives at its own address, which must be accepted too.
  FakeHandle copy(original);
  EXPECT_EQ(StatusOfCheck(&copy), VEXA_OK);
}

TEST(SdkContext, RecordAndNullOutput) {
  vexaSdkContext_t* context = nullptr;
  ASSERT_EQ(vexaGetSdkContext(&context), VEXA_OK);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(StatusOfCheck(context), VEXA_OK);
  EXPECT_EQ(context->coreTrace, &GetCoreTraceContext());
  EXPECT_EQ(context->deviceState, &GetGlobalDeviceState());
  EXPECT_EQ(vexaGetSdkContext(nullptr), VEXA_INVALID_VALUE);
}
