// Store of the raw marker-segment bodies of one header, keyed by short texts ("SIZ", "COC0").
//
// Open addressing with double hashing over prime capacities, a collision bit per bucket and a
// 0.72 load factor. Entries are never removed one by one; Clear empties the whole table.
// Every failure is thrown as a bare text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HashTableBucket {
  std::string key;
  std::vector<uint8_t> value;
  uint32_t hashWord = 0;  // bits 0-30 hash, bit 31 collision bit
};

// The first prime capacity of at least n (see HashTable.cpp for the sequence).
int32_t GetPrime(int32_t n);

class HashTable {
 public:
  static constexpr uint32_t kMaxCapacity = 0x7FEFFFFDu;

  HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  void Insert(std::string key, std::vector<uint8_t> value);
  const std::vector<uint8_t>& Find(const char* key) const;
  const std::vector<uint8_t>& Find(const std::string& key) const;
  bool Contains(const std::string& key) const;
  void Rehash(uint32_t newCapacity);
  // Frees every entry; capacity, threshold and load factor stay.
  void Clear();

  uint32_t Capacity() const { return capacity_; }
  int32_t Count() const { return count_; }
  int32_t Collisions() const { return collisions_; }
  int32_t Threshold() const { return threshold_; }

  static uint32_t Hash(const std::string& key);

 private:
  const HashTableBucket* Lookup(const std::string& key) const;

  std::vector<std::unique_ptr<HashTableBucket>> buckets_;
  uint32_t capacity_ = 3;
  int32_t count_ = 0;
  int32_t collisions_ = 0;
  int32_t threshold_ = 2;
  float loadFactor_ = 0.72f;
};
