/*
 * Keeps byte vectors under text keys in an open-addressed array and finds them again by replaying
 * the probe walk that placed them. Insert first grows or rebuilds the table if needed, then steps
 * from the key's first slot to an empty one, marking the occupied buckets it passes. Lookup takes
 * the same walk and stops early at an empty or unmarked bucket. Rehash places the buckets anew by
 * the same rules, so the three must share one slot and one step function.
 */
#include "decoder_j2k/HashTable.h"

#include <cmath>

namespace {

constexpr uint32_t kCollisionBit = 0x80000000u;
constexpr uint32_t kHashMask = 0x7FFFFFFFu;

constexpr int32_t kPrimes[72] = {
    3,       7,       11,      17,      23,      29,      37,      47,      59,      71,      89,
    107,     131,     163,     197,     239,     293,     353,     431,     521,     631,     761,
    919,     1103,    1327,    1597,    1931,    2333,    2801,    3371,    4049,    4861,    5839,
    7013,    8419,    10103,   12143,   14591,   17519,   21023,   25229,   30293,   36353,   43627,
    52361,   62851,   75431,   90523,   108631,  130363,  156437,  187751,  225307,  270371,  324449,
    389357,  467237,  560689,  672827,  807403,  968897,  1162687, 1395263, 1674319, 2009191, 2411033,
    2893249, 3471899, 4166287, 4999559, 5999471, 7199369};

// Tries odd divisors only, so the caller must pass an odd number; GetPrime does so through n | 1.
bool IsPrime(int64_t i) {
  const int64_t limit = static_cast<int64_t>(std::sqrt(static_cast<double>(i)));
  for (int64_t d = 3; d <= limit; d += 2)
    if (i % d == 0) return false;
  return true;
}

uint32_t FirstSlot(uint32_t h, uint32_t n) { return h % n; }
// The step lies in 1 to n - 1, so with a prime n the walk reaches every slot before repeating.
// With n = 3 and h = 5 the first slot is 2 and the step is 505 % 2 + 1 = 2, giving slots 2, 1, 0.
uint32_t Step(uint32_t h, uint32_t n) { return (h * 101u) % (n - 1) + 1; }

}  // namespace

int32_t GetPrime(int32_t n) {
  if (n < 0) throw "HashTable: capacity overflow";
  for (int32_t p : kPrimes)
    if (p >= n) return p;
  // A prime whose predecessor is a multiple of 101 is passed over: the factor 101 in Step would
  // share a divisor with n - 1 and leave fewer distinct steps.
  for (int64_t i = n | 1; i < 0x7FFFFFFF; i += 2)
    if (IsPrime(i) && (i - 1) % 101 != 0) return static_cast<int32_t>(i);
  return n;
}

HashTable::HashTable() : buckets_(3) {}

uint32_t HashTable::Hash(const std::string& key) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return static_cast<uint32_t>(h) & kHashMask;
}

void HashTable::Insert(std::string key, std::vector<uint8_t> value) {
  // The load is checked before the key is searched, so an insert that ends in the duplicate error
  // may still have grown the table. At capacity 3 the third insert finds count 2 at threshold 2,
  // doubles to 6 and gets the prime 7.
  if (count_ >= threshold_) {
    const uint64_t doubled = 2ull * capacity_;
    uint32_t next;
    if (doubled > kMaxCapacity && capacity_ < kMaxCapacity)
      next = kMaxCapacity;
    else
      next = static_cast<uint32_t>(GetPrime(static_cast<int32_t>(doubled > 0x7FFFFFFFu ? 0x7FFFFFFFu : doubled)));
    Rehash(next);
  } else if (collisions_ > threshold_ && count_ > 100) {
    Rehash(capacity_);
  }
  const uint32_t h = Hash(key);
  const uint32_t n = capacity_;
  uint32_t slot = FirstSlot(h, n);
  const uint32_t step = Step(h, n);
  for (uint32_t i = 0; i < n; ++i) {
    std::unique_ptr<HashTableBucket>& b = buckets_[slot];
    if (!b) {
      b = std::make_unique<HashTableBucket>();
      b->key = std::move(key);
      b->value = std::move(value);
      b->hashWord = h;
      ++count_;
      return;
    }
    if ((b->hashWord & kHashMask) == h && b->key == key) throw "HashTable: adding duplicate";
    if (!(b->hashWord & kCollisionBit)) {
      b->hashWord |= kCollisionBit;
      ++collisions_;
    }
    slot = static_cast<uint32_t>((static_cast<uint64_t>(slot) + step) % n);
  }
  throw "HashTable: Insert failed";
}

const HashTableBucket* HashTable::Lookup(const std::string& key) const {
  const uint32_t h = Hash(key);
  const uint32_t n = capacity_;
  uint32_t slot = FirstSlot(h, n);
  const uint32_t step = Step(h, n);
  for (uint32_t visited = 1;; ++visited) {
    const HashTableBucket* b = buckets_[slot].get();
    if (!b) return nullptr;
    if ((b->hashWord & kHashMask) == h && b->key == key) return b;
    // No insert has passed an unmarked bucket, so the key cannot lie further along; the visit
    // count ends the walk when every bucket is marked.
    if (!(b->hashWord & kCollisionBit) || visited >= n) return nullptr;
    slot = static_cast<uint32_t>((static_cast<uint64_t>(slot) + step) % n);
  }
}

const std::vector<uint8_t>& HashTable::Find(const char* key) const {
  if (!key) throw "HashTable: null reference for key";
  return Find(std::string(key));
}

const std::vector<uint8_t>& HashTable::Find(const std::string& key) const {
  const HashTableBucket* b = Lookup(key);
  if (!b) throw "HashTable: key not found";
  return b->value;
}

bool HashTable::Contains(const std::string& key) const { return Lookup(key) != nullptr; }

void HashTable::Rehash(uint32_t m) {
  if (m < 3) m = 3;
  std::vector<std::unique_ptr<HashTableBucket>> fresh(m);
  collisions_ = 0;
  for (std::unique_ptr<HashTableBucket>& old : buckets_) {
    if (!old) continue;
    const uint32_t h = old->hashWord & kHashMask;
    uint32_t slot = FirstSlot(h, m);
    const uint32_t step = Step(h, m);
    // The new table is larger than the entry count, so an empty slot exists; the bound only
    // guards the loop.
    for (uint32_t i = 0; i < m; ++i) {
      std::unique_ptr<HashTableBucket>& b = fresh[slot];
      if (!b) {
        // Drops the old collision bit, which described the former layout. Only the pointer moves,
        // so a reference obtained from Find survives a rehash.
        old->hashWord = h;
        b = std::move(old);
        break;
      }
      if (!(b->hashWord & kCollisionBit)) {
        b->hashWord |= kCollisionBit;
        ++collisions_;
      }
      slot = static_cast<uint32_t>((static_cast<uint64_t>(slot) + step) % m);
    }
  }
  buckets_ = std::move(fresh);
  capacity_ = m;
  threshold_ = static_cast<int32_t>(static_cast<float>(m) * loadFactor_);
}

void HashTable::Clear() {
  if (count_ == 0 && collisions_ == 0) return;
  for (std::unique_ptr<HashTableBucket>& b : buckets_)
    if (b) b.reset();
  count_ = 0;
  collisions_ = 0;
}
