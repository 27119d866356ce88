# Shared build rules: every library globs its own folder, .cu files are real CUDA under
# VEXA_CUDA and plain C++ against the CPU stand-in otherwise.

set(VEXA_COMMON_OPTIONS -Wall -Wextra)
if(VEXA_WERROR)
  list(APPEND VEXA_COMMON_OPTIONS -Werror)
endif()
# Float results must be the same bits in both builds: kernels spell out their fused
# multiply-adds (fmaf), and neither compiler may contract a*b+c on its own. The host compiler
# compiles the stand-in's kernels and the tests' float models; nvcc's -fmad=false does the same
# for device code, and its host pass gets the host compiler's flag.
list(APPEND VEXA_COMMON_OPTIONS -ffp-contract=off)
set(VEXA_CUDA_OPTIONS -fmad=false -Xcompiler=-ffp-contract=off)
# The CPU build runs every kernel on the build machine's cores: where they have the vector
# units of a current x86-64 (x86-64-v3: AVX2, FMA, BMI2), the compiler may use them. Without
# fast-math and contraction every float result keeps its bits. Off for a binary that must run
# on older processors.
if(VEXA_X86_64_V3 AND NOT VEXA_CUDA AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  include(CheckCXXSourceRuns)
  set(CMAKE_REQUIRED_FLAGS -march=x86-64-v3)
  check_cxx_source_runs("int main() { return __builtin_cpu_supports(\"x86-64-v3\") ? 0 : 1; }"
                        VEXA_HOST_HAS_X86_64_V3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(VEXA_HOST_HAS_X86_64_V3)
    list(APPEND VEXA_COMMON_OPTIONS -march=x86-64-v3)
  endif()
endif()
if(VEXA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEXA_TSAN)
  if(VEXA_SANITIZE)
    message(FATAL_ERROR "VEXA_TSAN and VEXA_SANITIZE cannot be combined: ThreadSanitizer excludes AddressSanitizer")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Marks .cu files for the chosen build.
function(vexa_cuda_sources)
  foreach(src ${ARGN})
    if(src MATCHES "\\.cu$")
      if(VEXA_CUDA)
        set_source_files_properties(${src} PROPERTIES LANGUAGE CUDA)
      else()
        set_source_files_properties(${src} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS "-xc++")
      endif()
    endif()
  endforeach()
endfunction()

# Applies the project's options to one target.
function(vexa_target_options target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${VEXA_COMMON_OPTIONS}>
                                           $<$<COMPILE_LANGUAGE:CUDA>:${VEXA_CUDA_OPTIONS}>)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(VEXA_CUDA)
    target_compile_definitions(${target} PUBLIC VEXA_USE_CUDA=1)
  endif()
endfunction()

# vexa_library(NAME DIRS dir... [EXCLUDE regex] DEPS target...): a static library of every
# .cpp and .cu directly inside the given folders.
function(vexa_library name)
  cmake_parse_arguments(A "" "EXCLUDE" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${A_DIRS})
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp ${d}/*.cu)
    list(APPEND srcs ${s})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  vexa_cuda_sources(${srcs})
  add_library(${name} STATIC ${srcs})
  vexa_target_options(${name})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()
