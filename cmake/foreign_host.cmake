# The plug-in host for plug-ins built only for aarch64 (foreign-host/), a build of its own with
# the cross toolchain, run by ninja beside this one: the host goes beside the engine's
# executable, its aarch64 test bundles into vst3-aarch64/. Its compiles take their share of
# the same memory gate.
# The fuzz build has no test that starts it.
if(CV_FUZZ)
  set(cv_foreign_default OFF)
else()
  set(cv_foreign_default ON)
endif()
option(CV_FOREIGN_HOST "Build the aarch64 plug-in host (needs scripts/install-deps' cross toolchain)"
  ${cv_foreign_default})
if(CV_FOREIGN_HOST)
  include(ExternalProject)
  find_program(CV_CROSS_CXX aarch64-linux-gnu-g++)
  if(NOT CV_CROSS_CXX)
    message(FATAL_ERROR "aarch64-linux-gnu-g++ not found: run scripts/install-deps, or configure with -DCV_FOREIGN_HOST=OFF")
  endif()
  set(CV_FOREIGN_HOST_FILE ${CMAKE_BINARY_DIR}/src/main/corvalune-foreign-host)
  set(CV_VST3_AARCH64_DIR ${CMAKE_BINARY_DIR}/vst3-aarch64)
  set(cv_foreign_launcher)
  if(CV_PERL)
    list(APPEND cv_foreign_launcher ${CV_PERL} ${PROJECT_SOURCE_DIR}/scripts/compile-gate)
  endif()
  if(CCACHE_PROGRAM)
    list(APPEND cv_foreign_launcher ${CCACHE_PROGRAM})
  endif()
  set(cv_foreign_type ${CMAKE_BUILD_TYPE})
  if(NOT cv_foreign_type OR CV_SANITIZE OR CV_TSAN)
    set(cv_foreign_type RelWithDebInfo)
  endif()
  ExternalProject_Add(foreign_host
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/foreign-host
    BINARY_DIR ${CMAKE_BINARY_DIR}/foreign-host
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_CACHE_ARGS
      -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
      -DCMAKE_BUILD_TYPE:STRING=${cv_foreign_type}
      -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=${cv_foreign_launcher}
      -DCV_HOST_OUT:PATH=${CMAKE_BINARY_DIR}/src/main
      -DCV_VST3_OUT:PATH=${CV_VST3_AARCH64_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CV_FOREIGN_HOST_FILE})
endif()

# cv_uses_foreign_host(<test program>): the program starts the foreign host and its bundles.
function(cv_uses_foreign_host target)
  if(CV_FOREIGN_HOST)
    add_dependencies(${target} foreign_host)
    target_compile_definitions(${target} PRIVATE CV_FOREIGN_HOST_FILE="${CV_FOREIGN_HOST_FILE}"
      CV_VST3_AARCH64_DIR="${CV_VST3_AARCH64_DIR}")
  endif()
endfunction()
