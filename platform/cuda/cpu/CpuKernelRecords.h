// Pointers inside the records that kernels take by value (see vexa_cuda.h for the convention).
//
// A record cannot be scanned for pointers: its words may hold anything that happens to look
// like an address. So each record names its pointer fields itself, once, beside its
// definition, in a free function found by argument-dependent lookup:
//   template <class Visit>
//   void KernelRecordPointers(const Record& r, Visit&& visit) { visit(r.in); visit(r.out); }
// (an empty body for a record without pointers). A launch hands every pointer field to the
// argument check as it does a pointer argument. Every class-type argument of a kernel must
// have the function: a record without one does not compile in this build, so a pointer field
// added to a new record cannot slip past the check unnoticed. Internal header.
#pragma once

#include <type_traits>

namespace vexa::cpu {

// The visitor type a record's function is probed with; the launch passes its own.
struct RecordPointerProbe {
  void operator()(const volatile void*) const {}
};

template <class T>
concept NamesItsPointers = requires(const T& record, RecordPointerProbe visit) {
  KernelRecordPointers(record, visit);
};

// Calls note(pointer, field) for each pointer a by-value kernel argument holds: the argument
// itself when it is a pointer (field -1), each named pointer field of a record (0, 1, ...).
template <class T, class Note>
void ForEachArgumentPointer(const T& value, Note&& note) {
  if constexpr (std::is_pointer_v<T>) {
    if constexpr (!std::is_function_v<std::remove_pointer_t<T>>) note(static_cast<const volatile void*>(value), -1);
  } else if constexpr (std::is_class_v<T> || std::is_union_v<T>) {
    static_assert(NamesItsPointers<T>,
                  "a record passed to a kernel by value names its pointer fields in KernelRecordPointers, "
                  "beside its definition (an empty one when it has none)");
    if constexpr (NamesItsPointers<T>) {
      int field = 0;
      KernelRecordPointers(value, [&](const volatile void* pointer) { note(pointer, field++); });
    }
  }
}

}  // namespace vexa::cpu
