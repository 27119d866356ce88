/*
 * Checks the trace from the open file down to single lines. A context gives each thread a slot in
 * which its lines gather, and a flush writes them to the shared file as one block that ends with
 * the thread id and a blank line. Contexts count as references on the file, and an attached
 * context uses the slot table of the one it joined. The tests compare whole texts, so they flush
 * the product lines first wherever these must not mix with the lines under test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/DeviceSurfaceBuffer.h"
#include "core/EntryPoint.h"
#include "core/GlobalDeviceState.h"
#include "core/TraceFile.h"
#include "core/TraceSlotTable.h"
#include "core/vexaException.h"
#include "platform/cuda/vexa_cuda.h"
#include "tests/core/TraceCapture.h"
#include "tests/ScratchFolder.h"

namespace {

// Holds just the field the export parameter writer is tested on here.
struct ExportParameters {
  int32_t convert;
};

// The closing lines of a block flushed by the calling thread; on another thread the id would
// differ.
std::string End() { return "thread id: " + GetThreadIdText() + "\n\n"; }

// Writes through `write` on the core context and returns the block it produced.
template <class Write>
std::string Block(Write&& write) {
  TraceCapture capture;
  TraceContext& core = GetCoreTraceContext();
  // Flushed alone, the product lines form exactly ProductBlock(), so cutting off that many
  // characters below leaves just what `write` produced.
  core.Flush();  // the product lines
  write(core);
  std::string text = capture.CloseAndRead();
  return text.substr(ProductBlock().size());
}

}  // namespace

TEST(TraceFile, NoFileNoSlotsNoText) {
  TraceFile file;
  TraceContext bound(&file);
  // Binding a context to a file counts as one reference, even while the file is not open.
  EXPECT_EQ(file.GetReferences(), 1);
  EXPECT_FALSE(bound.IsActive());
  bound.WriteMessage("dropped");
  bound.WriteFloat("x", 1.0f);
  bound.WriteMemoryUsage(4096);
  bound.Flush();
  EXPECT_EQ(bound.GetSlotTable()->GetCount(), 0);

  // The global core context, with no file open: nothing claimed either.
  vexaTraceClose();
  TraceContext& core = GetCoreTraceContext();
  // Earlier tests may have claimed slots, so the count is compared with its value before. A new
  // thread does the writing because it cannot hold a slot already.
  int before = core.GetSlotTable()->GetCount();
  std::thread([&] {
    core.WriteMessage("dropped");
    core.Flush();
  }).join();
  EXPECT_EQ(core.GetSlotTable()->GetCount(), before);
}

TEST(TraceFile, CreateFailsWithIoErrorAndCloseWithoutFileIsHarmless) {
  EXPECT_EQ(vexaTraceCreate("/nonexistent-dir/x/trace.txt"), VEXA_IO_ERROR);
  // A failed create leaves no file open, so the calls below act on a closed trace.
  EXPECT_FALSE(GetTraceFile().IsOpen());
  EXPECT_EQ(vexaTraceCreate(nullptr), VEXA_IO_ERROR);
  EXPECT_EQ(vexaTraceClose(), VEXA_OK);
  EXPECT_EQ(vexaTraceClose(), VEXA_OK);
  EXPECT_EQ(vexaTraceEnable(true), VEXA_OK);
  EXPECT_TRUE(GetCoreTraceContext().IsEnabled());
  EXPECT_EQ(vexaTraceEnable(false), VEXA_OK);
}

TEST(TraceFile, OpenAgainClosesTheOldFileAndLaterLinesAreDropped) {
  TraceCapture first;
  GetCoreTraceContext().WriteMessage("to first");
  GetCoreTraceContext().Flush();
  TraceCapture second;  // opens the second file; the first is closed complete
  // The text is complete although `first` was never closed by hand: opening the second file closed
  // it. No entry point ran, so the block has no status line.
  EXPECT_EQ(first.Read(), "Product Name: Orvanta SDK\nProduct Version: 1.0.0.0\nto first\n" + End());
  GetCoreTraceContext().WriteMessage("to second");
  std::string text = second.CloseAndRead();
  EXPECT_EQ(text, "Product Name: Orvanta SDK\nProduct Version: 1.0.0.0\nto second\n" + End());
  GetCoreTraceContext().WriteMessage("after close");
  GetCoreTraceContext().Flush();
  // Writing after the close must neither reach the file nor open it again.
  EXPECT_EQ(second.Read(), text);
}

TEST(TraceFile, BlocksOfSeveralThreadsDoNotInterleave) {
  TraceCapture capture;
  TraceContext& core = GetCoreTraceContext();
  core.Flush();
  constexpr int kThreads = 4, kCalls = 50, kLines = 5;
  // Sized before the threads start, so each thread fills its own element without a lock and no
  // element moves.
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      keys[t] = GetThreadIdText();
      for (int c = 0; c < kCalls; ++c) {
        RunEntryPoint(core, [&] {
          // The number names both thread and line: thread 2 writes 2000 to 2004, so a line that
          // strayed into another block would show.
          for (int l = 0; l < kLines; ++l) core.WriteInt("line", t * 1000 + l);
        });
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string text = capture.CloseAndRead().substr(ProductBlock().size());

  // Every block is kLines lines of one thread, its status line and that thread's id line.
  std::vector<int> blocks(kThreads, 0);
  size_t pos = 0;
  while (pos < text.size()) {
    // Only the end of a block has an empty line, so the text can be cut there.
    size_t endOfBlock = text.find("\n\n", pos);
    ASSERT_NE(endOfBlock, std::string::npos);
    std::string block = text.substr(pos, endOfBlock + 2 - pos);
    pos = endOfBlock + 2;
    // The thread id line tells whose block this is; -1 means no known thread wrote it.
    int owner = -1;
    for (int t = 0; t < kThreads; ++t)
      if (block.find("thread id: " + keys[t] + "\n\n") != std::string::npos) owner = t;
    ASSERT_GE(owner, 0) << block;
    std::string expected;
    for (int l = 0; l < kLines; ++l) expected += "\tline: " + std::to_string(owner * 1000 + l) + "\n";
    expected += "\tStatus: VEXA_OK\nthread id: " + keys[owner] + "\n\n";
    ASSERT_EQ(block, expected);
    ++blocks[owner];
  }
  // With the comparison above, 50 blocks for each of the 4 threads prove that none was lost or
  // written twice.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(blocks[t], kCalls);
}

TEST(TraceFile, FullSlotTableDropsLinesOfFurtherThreads) {
  TraceFile file;
  std::string pattern = ScratchPath("slotsXXXXXX");
  int fd = mkstemp(pattern.data());
  ASSERT_GE(fd, 0);
  close(fd);
  file.Open(pattern.c_str());
  {
    // The inner scope ends this context, the file's only reference, before the check that the file
    // has closed.
    TraceContext context(&file);
    for (int i = 0; i < TraceSlotTable::kCapacity; ++i) {
      // Each thread ends before the next starts, yet its slot stays taken because its line was
      // never flushed, so the table fills up exactly.
      std::thread([&] { context.WriteMessage("x"); }).join();  // each claims a slot, never flushes
    }
    EXPECT_EQ(context.GetSlotTable()->GetCount(), TraceSlotTable::kCapacity);
    std::thread([&] {
      // With no slot left, starting a line gives null, and the write and flush after it must do
      // nothing.
      EXPECT_EQ(context.BeginTraceLine(), nullptr);
      context.WriteMessage("lost");
      context.Flush();
    }).join();
    EXPECT_EQ(file.GetReferences(), 1);
  }
  // The last reference closed the file.
  EXPECT_FALSE(file.IsOpen());
  std::remove(pattern.c_str());
}

TEST(TraceContext, AttachSharesFileAndTableAndDetachBalances) {
  TraceCapture capture;
  TraceContext& core = GetCoreTraceContext();
  core.Flush();
  TraceFile& file = GetTraceFile();
  int references = file.GetReferences();
  // Starts with a slot table of its own and no file, so it is inactive until it is attached.
  TraceContext library{TraceContext::OwnTable{}};
  EXPECT_FALSE(library.IsActive());
  library.WriteMessage("unbound");  // dropped
  library.Attach(core);
  EXPECT_EQ(file.GetReferences(), references + 1);
  EXPECT_EQ(library.GetSlotTable(), core.GetSlotTable());
  {
    // The scoped context takes a further reference for its lifetime, and the count after the block
    // shows that it was given back even though the call inside threw.
    ScopedTraceContext temp(library);
    EXPECT_EQ(file.GetReferences(), references + 2);
    EXPECT_EQ(RunEntryPoint(temp, [&]() -> vexaStatus_t {
                temp->WriteMessage("Lib. Fails");
                throw vexaException(VEXA_INVALID_HANDLE, "HandleSignature", 25);
              }),
              VEXA_INVALID_HANDLE);
  }
  EXPECT_EQ(file.GetReferences(), references + 1);
  library.Detach();
  // A second Detach must not give back a reference that is no longer held, which would close the
  // file under the core context.
  library.Detach();
  EXPECT_EQ(file.GetReferences(), references);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(capture.CloseAndRead(), ProductBlock() + "Lib. Fails\n\tStatus: VEXA_INVALID_HANDLE\n" + End());
}

TEST(TraceWriters, LineFormats) {
  std::string text = Block([](TraceContext& t) {
    t.WriteMessage("Title");
    t.WriteNameValue("Name", "value");
    // Floating-point values keep three significant digits: 1234.5 becomes 1.23e+03, while 100
    // stays 100.
    t.WriteFloat("f", 1234.5f);
    t.WriteDouble("d", 0.5);
    t.WriteDouble("e", 0.01);
    t.WriteFloat("g", 100.0f);
    t.WriteInt("i", -42);
    // 2 to the power of 32, one more than 32 bits can hold, so a narrowing writer would show 0.
    t.WriteUnsigned("u", 4294967296ull);
    t.WriteBool("b", true);
    t.WriteBool("c", false);
    t.WriteStatus("Status", 19);
    t.WriteStatus("Status", VEXA_INVALID_SIZE);
    t.WritePointer("handle", reinterpret_cast<void*>(uintptr_t{0xabc}));
    t.WritePointer("null", nullptr);
    t.WriteCudaStatus("kernel", 0);
    t.WriteCudaStatus("kernel", cudaErrorMemoryAllocation);
    t.WriteSurfaceFormat("format", VEXA_RGB16);
    t.WriteSurfaceFormat("format", VEXA_BGRX8);
    t.WriteSurfaceFormat("format", static_cast<vexaSurfaceFormat_t>(99));
    TraceExportParameters<ExportParameters>(nullptr);
    // 0 and 1 have names, "none" and "BGR"; 7 stands for the other values and gives "Other".
    ExportParameters p[] = {{0}, {1}, {7}};
    for (auto& e : p) TraceExportParameters(&e);
    t.Flush();
  });
  EXPECT_EQ(text,
            "Title\nName: value\n\tf: 1.23e+03\n\td: 0.5\n\te: 0.01\n\tg: 100\n\ti: -42\n\tu: 4294967296\n"
            "\tb: true\n\tc: false\n\tStatus: other\n\tStatus: VEXA_INVALID_SIZE\n"
            "\thandle: 0x0000000000000ABC\n\tnull: 0x0000000000000000\n"
            "\tkernel: cudaSuccess\n\n\tkernel failure: out of memory\n\n"
            "\tformat: RGB16\n\tformat: Other\n\tformat: Other\n"
            "\tvexaExportParameters_t: NULL\n"
            "\tvexaExportParameters_t:\n\t\tconvert: none\n"
            "\tvexaExportParameters_t:\n\t\tconvert: BGR\n"
            "\tvexaExportParameters_t:\n\t\tconvert: Other\n" +
                End());
}

TEST(TraceWriters, PrecisionStaysOnTheThreadStream) {
  std::string text = Block([](TraceContext& t) {
    t.WriteFloat("f", 2.0f);
    // Writes straight to the slot's stream, without a writer that sets the precision. Three digits
    // must hold here and, as the second line shows, still after a flush has emptied the stream.
    if (TraceSlot* s = t.BeginTraceLine()) s->lineStream << "\t\tfield: " << 3.14159 << '\n';
    t.Flush();
    if (TraceSlot* s = t.BeginTraceLine()) s->lineStream << "\t\tnext: " << 2.71828 << '\n';
    t.Flush();
  });
  EXPECT_EQ(text, "\tf: 2\n\t\tfield: 3.14\n" + End() + "\t\tnext: 2.72\n" + End());
}

TEST(TraceWriters, SurfaceBuffer) {
  vexaDeviceSurfaceBuffer surface;
  surface.Init(5, 3, VEXA_RGB8);
  // The block must show both sizes: the maximum row of 5 * 3 = 15 rounds to 16, and the current
  // row of 4 * 3 is 12.
  surface.SetSize(4, 2);
  std::string text = Block([&](TraceContext& t) {
    t.WriteSurfaceBuffer("destination", nullptr);
    t.WriteSurfaceBuffer("destination", &surface);
    t.Flush();
  });
  EXPECT_EQ(text, "\tdestination: NULL\n\tdestination:\n\t\tpointer: " + FormatPointer(&surface) +
                      "\n\t\tsurface format: 5\n\t\tpitch alignment: 4\n"
                      "\t\tmax size: width = 5, height = 3, pitch = 16\n"
                      "\t\tcurrent size: width = 4, height = 2, pitch = 12\n" +
                      End());
  // "0x" and 16 hexadecimal digits, with leading zeros, make 18 characters.
  EXPECT_EQ(FormatPointer(&surface).size(), 18u);
}

TEST(TraceWriters, MemoryUsage) {
  GlobalDeviceState& state = GetGlobalDeviceState();
  // The device state is global, so the record is put back at the end for whatever runs later.
  nvmlDevice_t saved = state.nvmlDevice;
  state.nvmlDevice = nullptr;
  std::string text = Block([](TraceContext& t) {
    t.WriteMemoryUsage(0);
    // 5000 / 1024 is cut down to 4, and the 0 above writes no line for allocated memory. Without
    // an NVML device the available amount is replaced by a message.
    t.WriteMemoryUsage(5000);
    t.Flush();
  });
  EXPECT_EQ(text,
            "Cannot get available memory (CUDA), KB\n\tallocated component memory, KB: 4\n"
            "Cannot get available memory (CUDA), KB\n" +
                End());
#if !defined(VEXA_USE_CUDA)
  ASSERT_TRUE(state.FindNvmlDevice(0));
  text = Block([](TraceContext& t) {
    t.WriteMemoryUsage(2048);
    t.Flush();
  });
  // Searching backwards from position 0 can match only at the start. The available amount is not
  // known beforehand, so only the text before it is compared.
  EXPECT_EQ(text.rfind("\tallocated component memory, KB: 2\n\tavailable memory (CUDA), KB: ", 0), 0u) << text;
#endif
  state.nvmlDevice = saved;
}
