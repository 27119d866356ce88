# A run on a small image takes a few milliseconds, and loading shared libraries is a good part
# of them: libtiff alone brings eight codecs' libraries. Where their archives are installed,
# the CPU build links libtiff (with what it needs) and Boost.Context from them, and the program
# also the C++ runtime; sanitizer builds keep the shared libraries (the runtimes they
# intercept), and so does the CUDA build.
#   vexa_tiff: the library target for TIFF reading, static or TIFF::TIFF.
#   VEXA_BOOST_CONTEXT_ARCHIVE: libboost_context.a, or empty.
#   vexa_static_runtime(target): the C++ runtime linked into an executable, where static.
set(VEXA_STATIC_LINKING OFF)
if(NOT VEXA_CUDA AND NOT VEXA_SANITIZE AND NOT VEXA_TSAN)
  set(VEXA_STATIC_LINKING ON)
endif()

add_library(vexa_tiff INTERFACE)
set(_vexa_tiff_archives)
if(VEXA_STATIC_LINKING)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(VEXA_TIFF_PC QUIET libtiff-4)
  endif()
  if(VEXA_TIFF_PC_FOUND)
    set(_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    foreach(lib ${VEXA_TIFF_PC_STATIC_LIBRARIES})
      if(lib STREQUAL "m" OR lib STREQUAL "pthread" OR lib STREQUAL "dl" OR lib STREQUAL "rt")
        continue()  # system libraries stay shared
      endif()
      if(lib IN_LIST _vexa_tiff_seen)
        continue()
      endif()
      list(APPEND _vexa_tiff_seen ${lib})
      find_library(VEXA_ARCHIVE_${lib} NAMES ${lib} HINTS ${VEXA_TIFF_PC_STATIC_LIBRARY_DIRS})
      if(NOT VEXA_ARCHIVE_${lib})
        set(_vexa_tiff_archives)
        break()
      endif()
      list(APPEND _vexa_tiff_archives ${VEXA_ARCHIVE_${lib}})
    endforeach()
    find_library(VEXA_BOOST_CONTEXT_ARCHIVE NAMES boost_context)
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${_saved_suffixes})
  endif()
endif()
if(_vexa_tiff_archives)
  target_include_directories(vexa_tiff INTERFACE ${TIFF_INCLUDE_DIRS})
  target_link_libraries(vexa_tiff INTERFACE ${_vexa_tiff_archives} m Threads::Threads)
  message(STATUS "libtiff and its codecs linked statically")
else()
  target_link_libraries(vexa_tiff INTERFACE TIFF::TIFF)
endif()
if(NOT VEXA_STATIC_LINKING)
  set(VEXA_BOOST_CONTEXT_ARCHIVE "")
endif()

function(vexa_static_runtime target)
  if(VEXA_STATIC_LINKING AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
