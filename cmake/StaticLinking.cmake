# A run on a small image takes a few milliseconds, and loading shared libraries is a good part
# of them: libtiff alone brings eight codecs' libraries. Where their archives are installed,
# the CPU build links libtiff (with what it needs) and Boost.Context from them, and the program
# also the C++ runtime once no shared library of the program needs it; sanitizer builds keep
# the shared libraries (the runtimes they intercept), and so does the CUDA build.
#   vexa_tiff: the library target for TIFF reading, static or TIFF::TIFF.
#   VEXA_BOOST_CONTEXT_ARCHIVE: libboost_context.a, or empty.
#   vexa_static_runtime(target): the C++ runtime linked into an executable, where it can be.
set(VEXA_BOOST_CONTEXT_ARCHIVE "")
set(_vexa_tiff_archives)
if(NOT VEXA_CUDA AND NOT VEXA_SANITIZE AND NOT VEXA_TSAN)
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(VEXA_TIFF_PC QUIET libtiff-4)
  endif()
  if(VEXA_TIFF_PC_FOUND)
    set(_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    set(_libs ${VEXA_TIFF_PC_STATIC_LIBRARIES})
    list(REMOVE_DUPLICATES _libs)
    list(REMOVE_ITEM _libs m pthread dl rt)  # system libraries stay shared
    foreach(lib ${_libs})
      find_library(VEXA_ARCHIVE_${lib} NAMES ${lib} HINTS ${VEXA_TIFF_PC_STATIC_LIBRARY_DIRS})
      if(NOT VEXA_ARCHIVE_${lib})
        set(_vexa_tiff_archives)
        break()
      endif()
      list(APPEND _vexa_tiff_archives ${VEXA_ARCHIVE_${lib}})
    endforeach()
    find_library(VEXA_ARCHIVE_boost_context NAMES boost_context)
    if(VEXA_ARCHIVE_boost_context)
      set(VEXA_BOOST_CONTEXT_ARCHIVE ${VEXA_ARCHIVE_boost_context})
    endif()
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${_saved_suffixes})
  endif()
endif()

add_library(vexa_tiff INTERFACE)
if(_vexa_tiff_archives)
  target_include_directories(vexa_tiff INTERFACE ${TIFF_INCLUDE_DIRS})
  target_link_libraries(vexa_tiff INTERFACE ${_vexa_tiff_archives} m Threads::Threads)
  message(STATUS "libtiff and its codecs linked statically")
else()
  target_link_libraries(vexa_tiff INTERFACE TIFF::TIFF)
endif()

# Both shared libraries that use the C++ runtime (libtiff through its Lerc codec, Boost.Context)
# must be gone: two runtimes in one process do not mix.
function(vexa_static_runtime target)
  if(_vexa_tiff_archives AND VEXA_BOOST_CONTEXT_ARCHIVE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
