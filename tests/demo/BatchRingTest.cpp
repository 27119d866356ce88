// Batch rings, auto-batches and the start barrier under real threads: fake items carry ids from a
// producer through three rings (tasks, data, results) as the pipeline does, with random delays,
// and a watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "demo/AutoBatch.h"
#include "demo/BatchRing.h"
#include "demo/ThreadBarrier.h"

namespace {

using namespace std::chrono_literals;

struct FakeItem {
  int64_t id = -1;
};
using Ring = BatchRing<FakeItem>;

// Runs body on its own thread; a body that does not finish in time ends the test program (a hung
// thread cannot be joined).
template <class F>
void WithWatchdog(F body, std::chrono::seconds limit = 60s) {
  std::packaged_task<void()> task(body);
  auto done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "watchdog: the pipeline hung";
    std::fprintf(stderr, "watchdog: the pipeline hung\n");
    std::_Exit(3);
  }
  t.join();
  done.get();
}

void Nap(std::mt19937& rng) { std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300)); }

// Where a role throws: at its k-th batch, or never (-1).
struct Failure {
  int role = -1;  // 0 task producer, 1 reader, 2 processor, 3 writer
  int atBatch = -1;
};

struct Shape {
  int32_t queue, threads, readers, writers, batch;
  int64_t batches;
};

struct Outcome {
  std::vector<std::vector<int64_t>> written;  // per writer, in the order it took them
  vexaStatus_t failure = VEXA_OK;
};

// The pipeline's three hand-offs over fake items. Each role ends as the real threads do: on the
// end of its input, on stop, or on a failure that it records, after finishing its producer role.
Outcome RunFakePipeline(const Shape& s, Failure fail) {
  PipelineState state;
  const int32_t n = ComputeRingSize(s.queue, s.threads, s.readers, s.writers);
  Ring tasks(n, s.batch, &state, 1, s.readers), data(n, s.batch, &state, s.readers, s.threads),
      results(n, s.batch, &state, s.threads, s.writers);
  Outcome out;
  out.written.resize(static_cast<size_t>(s.writers));
  auto guarded = [&](int role, auto&& body, Ring* produced, int32_t index) {
    try {
      body();
    } catch (const vexaStatus_t& status) {
      state.Fail(status);
    }
    if (produced) produced->FinishProducer(index);
    (void)role;
  };
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    guarded(0, [&] {
      std::mt19937 rng(1);
      for (int64_t b = 0; b < s.batches && !state.IsStopping(); ++b) {
        if (fail.role == 0 && b == fail.atBatch) throw VEXA_IO_ERROR;
        WriterAutoBatch<FakeItem> slot(tasks.AcquireForWrite(0), &tasks, 0);
        if (!slot) return;
        slot->count = static_cast<int32_t>(1 + b % s.batch);  // partial batches too
        for (int32_t k = 0; k < slot->count; ++k) slot->items[static_cast<size_t>(k)].id = b * s.batch + k;
        Nap(rng);
      }
    }, &tasks, 0);
  });
  // A stage that moves each batch from one ring to the next, in its own subsequence of slots.
  auto stage = [&](int role, Ring& in, Ring& next, int32_t index) {
    guarded(role, [&] {
      std::mt19937 rng(static_cast<unsigned>(role * 100 + index));
      for (int b = 0; !state.IsStopping(); ++b) {
        ReaderAutoBatch<FakeItem> input(in.AcquireForRead(index), &in, index);
        if (!input) return;
        if (fail.role == role && index == 0 && b == fail.atBatch) throw VEXA_INTERNAL_ERROR;
        WriterAutoBatch<FakeItem> output(next.AcquireForWrite(index), &next, index);
        if (!output) return;
        output->count = input->count;
        for (int32_t k = 0; k < input->count; ++k) output->items[static_cast<size_t>(k)] = input->items[static_cast<size_t>(k)];
        Nap(rng);
      }
    }, &next, index);
  };
  for (int32_t r = 0; r < s.readers; ++r) threads.emplace_back([&, r] { stage(1, tasks, data, r); });
  for (int32_t t = 0; t < s.threads; ++t) threads.emplace_back([&, t] { stage(2, data, results, t); });
  for (int32_t w = 0; w < s.writers; ++w)
    threads.emplace_back([&, w] {
      guarded(3, [&] {
        std::mt19937 rng(static_cast<unsigned>(300 + w));
        for (int b = 0; !state.IsStopping(); ++b) {
          ReaderAutoBatch<FakeItem> input(results.AcquireForRead(w), &results, w);
          if (!input) return;
          if (fail.role == 3 && w == 0 && b == fail.atBatch) throw VEXA_IO_ERROR;
          for (int32_t k = 0; k < input->count; ++k) out.written[static_cast<size_t>(w)].push_back(input->items[static_cast<size_t>(k)].id);
          Nap(rng);
        }
      }, nullptr, w);
    });
  for (auto& t : threads) t.join();
  out.failure = state.FirstFailure();
  return out;
}

std::vector<int64_t> ExpectedIds(const Shape& s) {
  std::vector<int64_t> ids;
  for (int64_t b = 0; b < s.batches; ++b)
    for (int64_t k = 0; k < 1 + b % s.batch; ++k) ids.push_back(b * s.batch + k);
  return ids;
}

}  // namespace

TEST(ComputeRingSize, CommonMultipleOfEveryRingsCounts) {
  struct Case {
    int32_t queue, thread, threadR, threadW, n;
  } cases[] = {
      {16, 3, 2, 2, 18}, {16, 2, 1, 1, 16}, {16, 4, 3, 1, 24},  // a short search would give 16 here
      {1, 5, 1, 1, 5},   {7, 1, 1, 1, 7},   {0, 2, 2, 2, 2},    {16, 1000, 999, 1, 0},  // absurd: refused
      {5000, 1, 1, 1, 0}, {16, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    const int32_t n = ComputeRingSize(c.queue, c.thread, c.threadR, c.threadW);
    EXPECT_EQ(n, c.n) << c.queue << " " << c.thread << " " << c.threadR << " " << c.threadW;
    if (n) {
      EXPECT_TRUE(n % c.thread == 0 && n % c.threadR == 0 && n % c.threadW == 0);
    }
  }
  EXPECT_THROW(Ring(16, 1, nullptr, 3, 1), std::invalid_argument);  // two producers would share slots
}

TEST(BatchRing, ProducersInterleaveInSlotOrder) {
  Ring ring(4, 1, nullptr, 2, 1);
  for (int32_t round = 0; round < 2; ++round)
    for (int32_t p = 0; p < 2; ++p) {
      BatchSlot<FakeItem>* slot = ring.AcquireForWrite(p);
      ASSERT_NE(slot, nullptr);
      slot->items[0].id = round * 2 + p;
      ring.Commit(p);
    }
  ring.FinishProducer(0);
  ring.FinishProducer(1);
  ring.FinishProducer(1);  // counted once
  for (int64_t id = 0; id < 4; ++id) {
    BatchSlot<FakeItem>* slot = ring.AcquireForRead(0);  // filled slots still come after the end
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->items[0].id, id);
    ring.Release(0);
  }
  EXPECT_EQ(ring.AcquireForRead(0), nullptr);
}

TEST(BatchRing, EveryIdOnceAndInOrderUnderRandomDelays) {
  const Shape shapes[] = {
      {16, 3, 2, 2, 2, 40}, {16, 3, 2, 2, 3, 7},  {2, 3, 2, 2, 3, 25}, {1, 1, 1, 1, 1, 30},
      {4, 2, 3, 4, 4, 50},  {16, 4, 3, 1, 2, 33}, {3, 5, 1, 2, 1, 0},
  };
  for (const Shape& s : shapes) {
    WithWatchdog([&] {
      const Outcome out = RunFakePipeline(s, {});
      EXPECT_EQ(out.failure, VEXA_OK);
      std::vector<int64_t> all;
      for (const auto& seq : out.written) {
        EXPECT_TRUE(std::is_sorted(seq.begin(), seq.end())) << "a writer saw its batches out of order";
        all.insert(all.end(), seq.begin(), seq.end());
      }
      std::sort(all.begin(), all.end());
      EXPECT_EQ(all, ExpectedIds(s)) << "queue " << s.queue << " T " << s.threads << " R " << s.readers << " W "
                                     << s.writers << " b " << s.batch;
    });
  }
}

TEST(BatchRing, AFailureInAnyRoleEndsEveryThread) {
  const Shape s{2, 3, 2, 2, 2, 200};
  for (int role = 0; role < 4; ++role)
    for (int at : {0, 3}) {
      WithWatchdog([&] {
        const Outcome out = RunFakePipeline(s, {role, at});
        EXPECT_NE(out.failure, VEXA_OK) << "role " << role << " batch " << at;
      });
    }
}

TEST(BatchRing, StopWakesBlockedProducerAndConsumer) {
  WithWatchdog([] {
    PipelineState state;
    Ring ring(2, 1, &state, 1, 1);
    for (int i = 0; i < 2; ++i) {
      ASSERT_NE(ring.AcquireForWrite(0), nullptr);
      ring.Commit(0);
    }
    Ring empty(2, 1, &state, 1, 1);
    auto writer = std::async(std::launch::async, [&] { return ring.AcquireForWrite(0); });    // ring full
    auto reader = std::async(std::launch::async, [&] { return empty.AcquireForRead(0); });   // nothing yet
    EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
    EXPECT_EQ(reader.wait_for(0ms), std::future_status::timeout);
    state.Stop();
    EXPECT_EQ(writer.get(), nullptr);
    EXPECT_EQ(reader.get(), nullptr);
    EXPECT_EQ(ring.AcquireForWrite(0), nullptr);  // stopped: no wait at all
    EXPECT_NE(ring.AcquireForRead(0), nullptr);   // a filled slot is still handed out
  });
}

TEST(BatchRing, ProducerWaitsForItsConsumer) {
  WithWatchdog([] {
    Ring ring(1, 1, nullptr, 1, 1);
    ASSERT_NE(ring.AcquireForWrite(0), nullptr);
    ring.Commit(0);
    auto writer = std::async(std::launch::async, [&] { return ring.AcquireForWrite(0); });
    EXPECT_EQ(writer.wait_for(50ms), std::future_status::timeout);
    {
      ReaderAutoBatch<FakeItem> batch(ring.AcquireForRead(0), &ring, 0);
      ReaderAutoBatch<FakeItem> moved = std::move(batch);
      moved.Release();
      moved.Release();  // released once
    }
    EXPECT_NE(writer.get(), nullptr);
  });
}

TEST(ThreadBarrier, OpensWhenAllArriveOrWithdraw) {
  WithWatchdog([] {
    ThreadBarrier barrier(4);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] {
      barrier.Wait();
      ++passed;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(passed.load(), 0);
    barrier.Withdraw();  // a thread that never started
    barrier.Wait();
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 2);
  });
}
