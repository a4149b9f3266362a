# The browser build (scripts/build-web): the folders that compile to WebAssembly, their tests
# run under node (label wasm). Debian's header-only libraries are reached through links in the
# build folder, so that no host system header shadows the Emscripten sysroot's.
set(cv_web_inc ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${cv_web_inc})
foreach(dir boost tl fmt fast_float nlohmann)
  if(NOT EXISTS ${cv_web_inc}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${cv_web_inc}/${dir} SYMBOLIC)
  endif()
endforeach()

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
add_compile_options(-fwasm-exceptions -ffp-contract=off -Wno-deprecated-experimental-coroutine)
add_link_options(-fwasm-exceptions -sALLOW_MEMORY_GROWTH=1)

function(cv_web_headers name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${cv_web_inc})
endfunction()
cv_web_headers(Boost::headers)
cv_web_headers(tl::expected)
cv_web_headers(nlohmann_json::nlohmann_json)
cv_web_headers(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

# GoogleTest from Debian's sources, without threads.
set(cv_gtest /usr/src/googletest)
add_library(cv_gtest STATIC ${cv_gtest}/googletest/src/gtest-all.cc ${cv_gtest}/googlemock/src/gmock-all.cc)
target_include_directories(cv_gtest SYSTEM PUBLIC ${cv_gtest}/googletest/include ${cv_gtest}/googlemock/include
  PRIVATE ${cv_gtest}/googletest ${cv_gtest}/googlemock)
target_compile_definitions(cv_gtest PUBLIC GTEST_HAS_PTHREAD=0)
add_library(cv_gtest_main STATIC ${cv_gtest}/googletest/src/gtest_main.cc)
target_link_libraries(cv_gtest_main PUBLIC cv_gtest)
add_library(GTest::gtest ALIAS cv_gtest)
add_library(GTest::gmock ALIAS cv_gtest)
add_library(GTest::gtest_main ALIAS cv_gtest_main)

# A test program runs whole under node: one CTest test each, labelled wasm. Node's own fetch
# would take the program's file name for a URL. The tests that read the tree's files (test data,
# stylesheets) see the host's file system. A program's precompiled headers (PCH) are the
# normal build's alone.
function(cv_test name)
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;DEPS;LABELS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} cv::platform_testing GTest::gtest
    GTest::gtest_main)
  target_link_options(${name} PRIVATE -sNODERAWFS=1)
  add_test(NAME wasm.${name} COMMAND ${CV_NODE} --no-experimental-fetch $<TARGET_FILE:${name}>)
  set_tests_properties(wasm.${name} PROPERTIES LABELS "wasm;${ARG_LABELS}")
endfunction()
find_program(CV_NODE node REQUIRED)

# The test programs' allocation guard and the thread roles it reads (no thread of a role
# runs here: the guard counts the calling thread's allocations).
cv_library(platform_rt_testing SOURCES ${PROJECT_SOURCE_DIR}/platform/rt/role.cpp
  ${PROJECT_SOURCE_DIR}/platform/rt/testing/alloc_guard.cpp)

cv_library(platform_testing SOURCES ${PROJECT_SOURCE_DIR}/platform/testing/source_dir.cpp)
target_compile_definitions(cv_platform_testing PRIVATE CV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

add_subdirectory(src/port)
add_subdirectory(src/serde)
add_subdirectory(strip-dsp/src)
add_subdirectory(src/ui/rx)
add_subdirectory(src/ui/task)
add_subdirectory(src/ui/vdom)
add_subdirectory(src/ui/shell/fake)
add_subdirectory(src/proto)
add_subdirectory(shared-ui)
add_subdirectory(src/settings)
add_subdirectory(src/ui/connection)
add_subdirectory(src/ui/shell/browser)
add_subdirectory(src/ui/web_remote)
