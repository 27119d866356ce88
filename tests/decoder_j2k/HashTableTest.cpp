/*
 * Exercises the hash table's growth, lookup, error texts and clearing, its prime sizing, and the
 * kinds of synthesis filter. Numbered keys come from one helper; another turns a thrown C string
 * or JP2Exception into text, so failures are compared as plain strings. Tests share no table, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "decoder_j2k/ASynthesisFilter.h"
#include "decoder_j2k/HashTable.h"
#include "decoder_j2k/JP2Exception.h"

namespace {

// Key text + number (built by append: GCC 12 warns falsely on literal + std::string at -O3).
std::string Key(const char* prefix, int i) {
  std::string key(prefix);
  key.append(std::to_string(i));
  return key;
}

// Returns an empty string when f throws nothing, so a missing error shows up as a mismatch with
// the expected text. Exceptions of other types pass through.
std::string Thrown(const std::function<void()>& f) {
  try {
    f();
  } catch (const char* text) {
    return text;
  } catch (const JP2Exception& e) {
    return e.Message();
  }
  return "";
}

TEST(HashTable, GrowsFromThreeSlots) {
  HashTable t;
  EXPECT_EQ(t.Capacity(), 3u);
  EXPECT_EQ(t.Threshold(), 2);
  t.Insert("SIZ", {1});
  t.Insert("COD", {2});
  EXPECT_EQ(t.Capacity(), 3u);
  // Two entries already fill the threshold of 2, so the third insert must grow the table from 3
  // slots to 7.
  t.Insert("QCD", {3});
  EXPECT_EQ(t.Capacity(), 7u);
  EXPECT_EQ(t.Threshold(), 5);
  const uint32_t expected[] = {7, 17, 37, 89, 197, 431};
  int k = 0;
  for (int i = 0; i < 300; ++i) {
    t.Insert(Key("COC", i), {static_cast<uint8_t>(i)});
    // A changed capacity must be exactly the next listed size, so a skipped step fails. The bound
    // on k is asserted before expected[k] is read again.
    if (t.Capacity() != expected[k]) {
      ++k;
      ASSERT_LT(k, 6);
      EXPECT_EQ(t.Capacity(), expected[k]);
    }
  }
  for (int i = 0; i < 300; ++i) EXPECT_EQ(t.Find(Key("COC", i))[0], static_cast<uint8_t>(i));
  EXPECT_EQ(t.Find("COD")[0], 2);
}

TEST(HashTable, Errors) {
  HashTable t;
  t.Insert("COD", {1});
  EXPECT_EQ(Thrown([&] { t.Insert("COD", {2}); }), "HashTable: adding duplicate");
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(Thrown([&] { t.Find("QCD"); }), "HashTable: key not found");
  EXPECT_EQ(Thrown([&] { t.Find(static_cast<const char*>(nullptr)); }), "HashTable: null reference for key");
  EXPECT_EQ(Thrown([] { GetPrime(-1); }), "HashTable: capacity overflow");
}

TEST(HashTable, HashAndPrimes) {
  EXPECT_EQ(HashTable::Hash(""), 0x04222325u);
  EXPECT_EQ(GetPrime(6), 7);
  // A request equal to a usable prime comes back unchanged; one more moves on to 7199371.
  EXPECT_EQ(GetPrime(7199369), 7199369);
  EXPECT_EQ(GetPrime(7199370), 7199371);
}

TEST(HashTable, ClearKeepsCapacity) {
  HashTable t;
  for (int i = 0; i < 10; ++i) t.Insert(Key("K", i), {});
  const uint32_t capacity = t.Capacity();
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.Capacity(), capacity);
  EXPECT_FALSE(t.Contains("K1"));
  // This insert would throw as a duplicate if Clear had left the old K1 behind.
  t.Insert("K1", {9});
  EXPECT_EQ(t.Find("K1")[0], 9);
}

TEST(HashTable, ManyEntriesStayFindable) {
  // Collision marks only ever sit on occupied slots, so they never outnumber the entries; every
  // key stays reachable through its probe sequence across all the growth steps.
  HashTable t;
  for (int i = 0; i < 2000; ++i) t.Insert(Key("E", i), {static_cast<uint8_t>(i)});
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(t.Find(Key("E", i))[0], static_cast<uint8_t>(i));
  EXPECT_FALSE(t.Contains("E2000"));
  EXPECT_LE(t.Collisions(), t.Count());
}

TEST(SynthesisFilter, Kinds) {
  // Argument and reported kind run in opposite directions: 0 gives kind 1, and 1 gives kind 0.
  auto f97 = CreateSynthesisFilter(0);
  EXPECT_EQ(f97->GetFilterKind(), 1);
  EXPECT_EQ(f97->GetSampleType(), 1);
  EXPECT_FALSE(f97->IsReversible());
  auto f53 = CreateSynthesisFilter(1);
  EXPECT_EQ(f53->GetFilterKind(), 0);
  EXPECT_EQ(f53->GetSampleType(), 0);
  EXPECT_TRUE(f53->IsReversible());
  EXPECT_EQ(Thrown([] { CreateSynthesisFilter(2); }), "Invalid wavelet type");
}

}  // namespace
