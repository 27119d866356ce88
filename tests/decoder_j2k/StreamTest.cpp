/*
 * Checks the two memory streams and the big-endian reader on top of them, mostly where input runs
 * out or a call is misused. Reading past the end yields -1, a short count or zeros, while bad
 * arguments throw a plain const char* whose exact text is compared. Each test walks one stream
 * through a sequence of calls, so an expectation depends on the position left by the calls before
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/ManagedMemoryStream.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// Only const char* is caught, so an exception of another type leaves the helper and fails the
// test. An empty result means that nothing was thrown.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  }
  return "";
}

TEST(UnmanagedMemoryStream, EmptyStream) {
  UnmanagedMemoryStream s(nullptr, 0);
  uint8_t b[4];
  EXPECT_EQ(s.ReadByte(), -1);
  EXPECT_EQ(s.Read(b, 0, 4), 0);
  s.Seek(0, 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetKind(), 2);
  EXPECT_EQ(s.AsMemoryStream(), &s);
}

TEST(UnmanagedMemoryStream, ReadCountsAndMisuse) {
  const uint8_t data[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  UnmanagedMemoryStream s(data, 20);
  uint8_t b[32] = {};
  EXPECT_EQ(s.Read(b, 0, 0), 0);
  EXPECT_EQ(s.Read(b, 0, -3), 0);
  EXPECT_EQ(s.GetPosition(), 0);
  // The null check comes before the early return for a zero count, so even an empty read needs a
  // buffer.
  EXPECT_EQ(Thrown([&] { s.Read(nullptr, 0, 0); }), "UnmanagedMemoryStream: null reference for buffer");
  EXPECT_EQ(Thrown([&] { s.Read(b, -1, 1); }), "UnmanagedMemoryStream: negative offset");
  EXPECT_EQ(s.Read(b, 2, 3), 3);  // byte-by-byte path
  EXPECT_EQ(b[2], 1);
  EXPECT_EQ(b[4], 3);
  // Three bytes are consumed by now, so 20 - 3 = 17 remain and the last one, 20, lands in b[16].
  EXPECT_EQ(s.Read(b, int64_t{0}, int64_t{100}), 17);  // block path, clamped to the end
  EXPECT_EQ(b[16], 20);
  EXPECT_EQ(s.ReadByte(), -1);
  EXPECT_EQ(s.ReadByteUnchecked(), 0);  // bounded even when unchecked
}

TEST(UnmanagedMemoryStream, Seek) {
  const uint8_t data[3] = {7, 8, 9};
  UnmanagedMemoryStream s(data, 3);
  EXPECT_EQ(Thrown([&] { s.Seek(-1, 1); }), "UnmanagedMemoryStream: seek before begin");
  // A rejected seek leaves the position as it was.
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(Thrown([&] { s.Seek(0, 3); }), "UnmanagedMemoryStream: invalid origin argument");
  // Origin 2 counts from the end: 3 + 5 = 8 is accepted, and only the read reports the end.
  s.Seek(5, 2);
  EXPECT_EQ(s.ReadByte(), -1);
  s.Seek(INT64_MAX, 1);  // saturates instead of wrapping
  EXPECT_EQ(s.ReadByte(), -1);
  s.Seek(-1, 2);
  EXPECT_EQ(s.ReadByte(), 9);
}

TEST(ManagedMemoryStream, OriginAndSeek) {
  ManagedMemoryStream s(std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  s.SetOrigin(4);
  EXPECT_EQ(s.GetLength(), 6);
  s.Seek(0, 0);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.ReadByte(), 4);
  EXPECT_EQ(s.GetKind(), 1);
  EXPECT_EQ(s.GetOrigin(), 4);
  s.Seek(-1, 1);
  EXPECT_EQ(Thrown([&] { s.Seek(-5, 1); }), "ManagedMemoryStream: seek before begin");
  // Absolute byte 3 exists in the buffer, but it lies before the origin at 4 and so is out of
  // reach.
  EXPECT_EQ(Thrown([&] { s.Seek(-1, 0); }), "ManagedMemoryStream: seek before begin");
  // Adding the origin 4 to INT64_MAX would overflow, which must end in the same error and not in a
  // wrapped position.
  EXPECT_EQ(Thrown([&] { s.Seek(INT64_MAX, 0); }), "ManagedMemoryStream: seek before begin");
  EXPECT_EQ(Thrown([&] { s.Seek(-7, 2); }), "ManagedMemoryStream: seek before begin");
  EXPECT_EQ(Thrown([&] { s.Seek(0, -1); }), "ManagedMemoryStream: invalid origin argument");
  uint8_t b[4];
  EXPECT_EQ(Thrown([&] { s.Read(nullptr, 0, 1); }), "ManagedMemoryStream: null reference for buffer");
  EXPECT_EQ(Thrown([&] { s.Read(b, -2, 1); }), "ManagedMemoryStream: negative offset");
}

TEST(ManagedMemoryStream, WriteLeavesZeroGap) {
  ManagedMemoryStream s;
  s.Seek(5, 0);
  s.Write(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 2, 3}));
  EXPECT_EQ(s.GetPosition(), 8);
}

TEST(BinaryReader, BigEndianAndOverrun) {
  EXPECT_EQ(Thrown([] { BinaryReader r(nullptr); }), "BinaryReader: null reference for stream");
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  UnmanagedMemoryStream s(data, sizeof data);
  BinaryReader r(&s);
  EXPECT_EQ(r.ReadUInt16(), 0x1234u);
  EXPECT_EQ(r.ReadUInt24(), 0x56789Au);
  EXPECT_EQ(r.ReadUInt64(), 0xBCDEF01122334455ull);
  EXPECT_FALSE(r.Overrun());
  // Two bytes left: the missing bytes of a short read are zero and the flag is set.
  EXPECT_EQ(r.ReadUInt32(), 0x66770000u);
  EXPECT_TRUE(r.Overrun());
  EXPECT_EQ(r.ReadByte(), 0);
  // The vector starts empty and still gets the full count asked for, filled with zeros.
  std::vector<uint8_t> v;
  r.ReadBytes(v, 3);
  EXPECT_EQ(v, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(ReaderExceptions, Tier2IsCaughtAsJP2AndOwnsItsText) {
  std::string caught;
  try {
    // The composed string is destroyed during unwinding, before the handler reads the message, so
    // the exception must hold its own copy.
    std::string composed = "Wrong length for SOT marker segment: " + std::to_string(11);
    throw Tier2Exception(composed);
  } catch (const JP2Exception& e) {
    caught = e.Message();
  }
  EXPECT_EQ(caught, "Wrong length for SOT marker segment: 11");
}

}  // namespace
