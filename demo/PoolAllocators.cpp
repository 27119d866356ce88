/*
 * Holds the process-wide pool lists, each created empty on first use and kept until the program
 * exits.
 */
#include "demo/PoolAllocators.h"

std::deque<CollectionPool>& CollectionPools() {
  static std::deque<CollectionPool> pools;
  return pools;
}

std::deque<ManagedPool>& ManagedPools() {
  static std::deque<ManagedPool> pools;
  return pools;
}

std::deque<ManagedConstPool>& ManagedConstPools() {
  static std::deque<ManagedConstPool> pools;
  return pools;
}
