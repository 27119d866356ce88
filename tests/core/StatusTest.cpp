/*
 * Checks how errors travel out of the library: the names statuses get in the trace, the fields an
 * exception carries, and the wrappers that stand around every entry point tested here.
 * RunEntryPoint runs a callable, turns whatever it throws into a status, and closes the trace
 * block the call wrote. RunQuiet does the same conversion without a trace context. The later tests
 * compare the whole trace text, so the order of lines and flushes matters as much as the returned
 * status.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/EntryPoint.h"
#include "core/StatusNames.h"
#include "core/vexaException.h"
#include "tests/core/TraceCapture.h"

// Values without a name of their own, negative ones included, must give "other" and not read
// outside the table. The gaps inside the range, 1 and 19, count as such values.
TEST(StatusNames, TableAndOther) {
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {0, "VEXA_OK"},
      {2, "VEXA_INVALID_DEVICE"},
      {3, "VEXA_INCOMPATIBLE_DEVICE"},
      {4, "VEXA_INSUFFICIENT_DEVICE_MEMORY"},
      {5, "VEXA_INSUFFICIENT_HOST_MEMORY"},
      {6, "VEXA_INVALID_HANDLE"},
      {7, "VEXA_INVALID_VALUE"},
      {8, "VEXA_UNAPPLICABLE_OPERATION"},
      {9, "VEXA_INVALID_SIZE"},
      {10, "VEXA_UNALIGNED_DATA"},
      {11, "VEXA_INVALID_TABLE"},
      {12, "VEXA_BITSTREAM_CORRUPT"},
      {13, "VEXA_EXECUTION_FAILURE"},
      {14, "VEXA_INTERNAL_ERROR"},
      {15, "VEXA_UNSUPPORTED_SURFACE"},
      {16, "VEXA_IO_ERROR"},
      {17, "VEXA_INVALID_FORMAT"},
      {18, "VEXA_UNSUPPORTED_FORMAT"},
      {19, "other"},
      {20, "VEXA_CHILD_PROCESS_ERROR"},
      {21, "VEXA_TIMEOUT"},
      {22, "VEXA_OPEN_FILE_ERROR"},
      {23, "VEXA_UNRECOGNIZED_ERROR"},
      {24, "other"},
      {1, "other"},
      {25, "other"},
      {-1, "other"},
      {0x7fffffff, "other"},
  };
  for (const auto& c : cases) EXPECT_STREQ(GetStatusTraceName(c.value), c.name) << c.value;
  EXPECT_EQ(sizeof(vexaStatus_t), 4u);
  // This status is 24, which the table above traces as "other": callers can tell it apart, but the
  // trace does not name it.
  EXPECT_EQ(VEXA_INSUFFICIENT_DRIVER_VERSION, 24);
}

TEST(VexaException, FieldsCopyAndWhat) {
  vexaException plain(VEXA_INVALID_SIZE, "vexaDeviceSurfaceBuffer", 106);
  EXPECT_EQ(plain.GetStatus(), VEXA_INVALID_SIZE);
  EXPECT_EQ(plain.GetCudaError(), 0);
  EXPECT_EQ(plain.GetFunctionName(), nullptr);
  EXPECT_STREQ(plain.what(), "VEXASDK exception");

  vexaException cuda(VEXA_EXECUTION_FAILURE, "MemSpace", 327, 2, "cudaMemcpy2DAsync");
  // The copy has to keep all five fields, because a handler may store the exception and read it
  // after the original is gone, as helpers that return it by value do.
  vexaException copy(cuda);
  EXPECT_EQ(copy.GetStatus(), VEXA_EXECUTION_FAILURE);
  EXPECT_EQ(copy.GetCudaError(), 2);
  EXPECT_STREQ(copy.GetFunctionName(), "cudaMemcpy2DAsync");
  EXPECT_STREQ(copy.GetFile(), "MemSpace");
  EXPECT_EQ(copy.GetLine(), 327);
  const std::exception& base = copy;
  EXPECT_STREQ(base.what(), "VEXASDK exception");
}

TEST(CatchRule, StatusesWithoutTrace) {
  TraceContext& core = GetCoreTraceContext();
  EXPECT_EQ(RunEntryPoint(core, [] { return VEXA_OK; }), VEXA_OK);
  // A callable that returns nothing counts as VEXA_OK when it does not throw.
  EXPECT_EQ(RunEntryPoint(core, [] {}), VEXA_OK);
  EXPECT_EQ(RunEntryPoint(core, [] { return VEXA_INVALID_SIZE; }), VEXA_INVALID_SIZE);
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw vexaException(VEXA_IO_ERROR, "X", 1); }),
            VEXA_IO_ERROR);
  // Types other than vexaException, whether or not they derive from std::exception, end as
  // VEXA_UNRECOGNIZED_ERROR.
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw std::bad_alloc(); }), VEXA_UNRECOGNIZED_ERROR);
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw 42; }), VEXA_UNRECOGNIZED_ERROR);
  EXPECT_EQ(RunQuiet([]() -> vexaStatus_t { throw vexaException(VEXA_INVALID_HANDLE, "X", 1); }),
            VEXA_INVALID_HANDLE);
  EXPECT_EQ(RunQuiet([]() -> vexaStatus_t { throw std::runtime_error("x"); }), VEXA_UNRECOGNIZED_ERROR);
  // The second argument replaces VEXA_UNRECOGNIZED_ERROR as the status for unknown exceptions; the
  // vexaException above keeps its own status.
  EXPECT_EQ(RunQuiet([]() -> vexaStatus_t { throw 1; }, VEXA_INVALID_DEVICE), VEXA_INVALID_DEVICE);
}

TEST(CatchRule, WritesStatusLineAndFlushesBlocks) {
  TraceCapture capture;
  TraceContext& core = GetCoreTraceContext();
  const std::string tid = GetThreadIdText();

  // Lines left by library code before the call go out as a block of their own.
  core.WriteMessage("left over");
  EXPECT_EQ(RunEntryPoint(core,
                          [&] {
                            core.WriteMessage("Lib. Call");
                            return VEXA_OK;
                          }),
            VEXA_OK);
  EXPECT_EQ(RunEntryPoint(core,
                          [&]() -> vexaStatus_t {
                            core.WriteMessage("Lib. Throw");
                            throw vexaException(VEXA_INVALID_VALUE, "X", 1);
                          }),
            VEXA_INVALID_VALUE);
  EXPECT_EQ(RunEntryPoint(core,
                          [&]() -> vexaStatus_t {
                            core.WriteMessage("Lib. Alloc");
                            throw std::bad_alloc();
                          }),
            VEXA_UNRECOGNIZED_ERROR);
  const std::string end = "thread id: " + tid + "\n\n";
  // The product lines and "left over" were both pending when the first call began, so they share
  // one block without a status line. Each call then gives its own lines, its status and the thread
  // id, whether it returned or threw.
  EXPECT_EQ(capture.CloseAndRead(), "Product Name: Orvanta SDK\nProduct Version: 1.0.0.0\nleft over\n" + end +
                                        "Lib. Call\n\tStatus: VEXA_OK\n" + end +
                                        "Lib. Throw\n\tStatus: VEXA_INVALID_VALUE\n" + end +
                                        "Lib. Alloc\n\tStatus: VEXA_UNRECOGNIZED_ERROR\n" + end);
}

TEST(CatchRule, ExtraCatchHook) {
  TraceCapture capture;
  TraceContext& core = GetCoreTraceContext();
  // The hook runs while the exception is being handled, so the bare `throw` raises it again and
  // the catch clauses can sort it by type. Returning a status settles the call; returning nullopt
  // hands the exception back to the ordinary rule.
  auto hook = [](TraceContext& t) -> std::optional<vexaStatus_t> {
    try {
      throw;
    } catch (vexaStatus_t s) {
      t.WriteInt("error code", s);
      t.Flush();
      return s;
    } catch (const std::runtime_error& e) {
      t.WriteMessage(e.what());
      t.Flush();
      return VEXA_INTERNAL_ERROR;
    } catch (...) {
      return std::nullopt;
    }
  };
  // Here the status itself is thrown, not a vexaException. The hook writes it as the number 17 and
  // flushes, so its block has no status line.
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw VEXA_INVALID_FORMAT; }, hook), VEXA_INVALID_FORMAT);
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw std::runtime_error("Bad box"); }, hook),
            VEXA_INTERNAL_ERROR);
  // A double matches neither typed clause, so the hook declines and the ordinary rule writes the
  // status line.
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw 3.5; }, hook), VEXA_UNRECOGNIZED_ERROR);
  // A vexaException still takes the ordinary path.
  EXPECT_EQ(RunEntryPoint(core, []() -> vexaStatus_t { throw vexaException(VEXA_IO_ERROR, "X", 1); }, hook),
            VEXA_IO_ERROR);
  const std::string end = "thread id: " + GetThreadIdText() + "\n\n";
  EXPECT_EQ(capture.CloseAndRead(), ProductBlock() + "\terror code: 17\n" + end + "Bad box\n" + end +
                                        "\tStatus: VEXA_UNRECOGNIZED_ERROR\n" + end + "\tStatus: VEXA_IO_ERROR\n" +
                                        end);
}
