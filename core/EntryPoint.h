// The catch rule of every entry point of the handle interfaces, written once.
//
//   vexaStatus_t vexaFooBar(...) {
//     ScopedTraceContext trace(GetFooTraceContext());       // or GetCoreTraceContext()
//     return RunEntryPoint(trace, [&] {
//       trace->WriteMessage("Foo. Bar");                   // title, then one line per argument
//       CheckHandleSignature(handle);
//       ...                                                // throws on failure
//       return VEXA_OK;                                    // or void: VEXA_OK
//     });
//   }
//
// RunEntryPoint flushes the calling thread's pending lines first (so lines left by library code
// form a block of their own), runs the body inside one try block, then writes "\tStatus: <name>"
// and flushes: with the body's status on normal completion, with a vexaException's status, or
// with VEXA_UNRECOGNIZED_ERROR (23) for anything else. Nothing escapes.
//
// An extra catch hook (the decoder's bare statuses and reader exceptions) is called inside the
// catch-all with the context; it rethrows with `throw;` to inspect the exception and returns a
// std::optional<vexaStatus_t>: a value means it traced and flushed the failure itself and that
// status is returned; std::nullopt falls back to the rule above.
//
// RunQuiet is the same rule without trace lines (GPU timer and trace functions).
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "core/TraceContext.h"
#include "core/vexaException.h"
#include "core/vexaStatus.h"

namespace vexa::detail {

template <class Body>
vexaStatus_t InvokeBody(Body& body) {
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    return VEXA_OK;
  } else {
    return static_cast<vexaStatus_t>(body());
  }
}

inline vexaStatus_t TraceStatus(TraceContext& trace, vexaStatus_t status) noexcept {
  trace.WriteStatus("Status", status);
  trace.Flush();
  return status;
}

struct NoExtraCatch {
  std::optional<vexaStatus_t> operator()(TraceContext&) const noexcept { return std::nullopt; }
};

}  // namespace vexa::detail

template <class Body, class ExtraCatch = vexa::detail::NoExtraCatch>
vexaStatus_t RunEntryPoint(TraceContext& trace, Body&& body, ExtraCatch&& extraCatch = {}) noexcept {
  trace.Flush();
  try {
    return vexa::detail::TraceStatus(trace, vexa::detail::InvokeBody(body));
  } catch (const vexaException& e) {
    return vexa::detail::TraceStatus(trace, e.GetStatus());
  } catch (...) {
    try {
      if (std::optional<vexaStatus_t> status = extraCatch(trace)) return *status;
    } catch (...) {
    }
    return vexa::detail::TraceStatus(trace, VEXA_UNRECOGNIZED_ERROR);
  }
}

template <class Body, class ExtraCatch = vexa::detail::NoExtraCatch>
vexaStatus_t RunEntryPoint(ScopedTraceContext& trace, Body&& body, ExtraCatch&& extraCatch = {}) noexcept {
  return RunEntryPoint(trace.Get(), std::forward<Body>(body), std::forward<ExtraCatch>(extraCatch));
}

// The catch rule without trace lines: a vexaException gives its status, anything else
// `otherwise` (23 by default; vexaInit passes VEXA_INVALID_DEVICE).
template <class Body>
vexaStatus_t RunQuiet(Body&& body, vexaStatus_t otherwise = VEXA_UNRECOGNIZED_ERROR) noexcept {
  try {
    return vexa::detail::InvokeBody(body);
  } catch (const vexaException& e) {
    return e.GetStatus();
  } catch (...) {
    return otherwise;
  }
}
