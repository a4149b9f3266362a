# Helpers shared by every folder: one library per folder, tests beside the code.
include(GoogleTest)

# cv_library(<name> SOURCES ... [DEPS ...]) makes target cv_<name> with alias cv::<name>.
function(cv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(cv_${name} STATIC ${ARG_SOURCES})
  add_library(cv::${name} ALIAS cv_${name})
  target_include_directories(cv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(cv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# cv_test(<name> SOURCES ... [DEPS ...] [LABELS ...]) registers a GoogleTest program with CTest.
function(cv_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE CV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES LABELS "${ARG_LABELS}"
                         DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
