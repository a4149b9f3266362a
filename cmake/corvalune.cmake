# Helpers shared by every folder: one library per folder, tests beside the code.
include(GoogleTest)

# cv_library(<name> SOURCES ... [DEPS ...]) makes target cv_<name> with alias cv::<name>.
# Under CV_SHARED_LIBS (the sanitizer builds' default) each is a shared library, so the test
# programs do not each carry a copy of the instrumented code (docs/31); the UI's screens call
# each other both ways, which only static libraries may, so the UI's libraries stay static but
# the framework's three that shared libraries stand on; and the test helper libraries stay
# static: GoogleTest's one instance must be the program's, and the allocation guard's
# replacement of the allocation functions must come before the sanitizer's own.
#
# The UI's libraries (ui_*) compile CV_UI_UNITY files at a time as one (cv_unity_sources): each
# of their files reads most of the model and the framework, which was two thirds of its
# compile (docs/31); in the browser build the model's layers too (natively their heaviest files
# are split to keep each compile under its memory share).
set(CV_UI_UNITY 8 CACHE STRING "The UI libraries' files compiled at once as one (0: each alone)")
# Files that compile on their own in any batch: their helpers (text, button, ...) meet a
# namesake of another file of their folder. Listed here, not as a property in their folders,
# because the browser build makes the screens' libraries without those folders' CMakeLists.
set(cv_unity_alone
  src/proto/check/check_template.cpp src/proto/rules/latency.cpp
  src/ui/benchmark/presentation.cpp
  src/ui/controller/probe.cpp
  src/ui/edit/panel.cpp src/ui/edit/screen.cpp
  src/ui/fader/readout.cpp src/ui/fader/slide_fader.cpp
  src/ui/file_browser/browser.cpp
  src/ui/input_page/page/page.cpp
  src/ui/inserts/process.cpp
  src/ui/order/rows.cpp
  src/ui/patch/popup.cpp
  src/ui/settings_screen/display_sections.cpp src/ui/settings_screen/general_page.cpp
  src/ui/settings_screen/labels.cpp src/ui/settings_screen/settings_screen.cpp
  src/ui/settings_screen/solo_bus.cpp
  src/ui/soft/page.cpp src/ui/soft/rotary.cpp src/ui/soft/words.cpp
  src/ui/stock/parts.cpp
  src/ui/strip_files/menu.cpp src/ui/strip_files/panels.cpp src/ui/strip_files/strip_files.cpp)
# Smaller batches where eight files of a folder together passed 1.2 GB (1: each alone; the
# model's wire layer is batched in the browser build only).
set(cv_unity_ui_controller 1)
set(cv_unity_ui_main_window 2)
set(cv_unity_ui_layout_screen 4)
set(cv_unity_ui_settings_screen 4)
set(cv_unity_proto_wire 4)
if(EMSCRIPTEN)
  # The link's coroutines joined in one file call each other in a tail call, which the browser
  # build lacks.
  set(cv_unity_ui_connection 1)
endif()
function(cv_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(CV_UI_UNITY AND (name MATCHES "^ui_" OR (EMSCRIPTEN AND name MATCHES "^proto_")))
    set(batch ${CV_UI_UNITY})
    if(DEFINED cv_unity_${name} AND cv_unity_${name} LESS batch)
      set(batch ${cv_unity_${name}})
    endif()
    if(batch GREATER 1)
      cv_unity_sources(${name} ${batch} ARG_SOURCES ${ARG_SOURCES})
    endif()
  endif()
  if(CV_SHARED_LIBS AND (NOT where MATCHES "^src/ui(/|$)" OR name MATCHES "^ui_(rx|task|vdom)$")
     AND NOT ARG_DEPS MATCHES "GTest::" AND NOT name MATCHES "(^|_)testing$")
    add_library(cv_${name} SHARED ${ARG_SOURCES})
  else()
    add_library(cv_${name} STATIC ${ARG_SOURCES})
  endif()
  add_library(cv::${name} ALIAS cv_${name})
  target_include_directories(cv_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(cv_${name} PUBLIC ${ARG_DEPS})
endfunction()

# cv_runs_beside(<target> <executable>...): the target starts these programs when it runs, so
# they must be built before it is linked. A plain add_dependencies would also hold back every
# compile of the target until the programs are linked, which serialised the end of a cold build
# behind the engine executable.
function(cv_runs_beside target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# The parallel slots a browser or desktop-window test (labels browser, gui) counts as: it runs
# Chromium, or a display server and a web view, beside its own process.
set(CV_WINDOW_TEST_SLOTS 3)

# ThreadSanitizer's options, the one place that says them: every test gets them (below), and a
# ThreadSanitizer build writes them to tsan-options in its folder for a test program run by hand
# (TSAN_OPTIONS=$(cat build-tsan/tsan-options)).
#   halt_on_error=1          a test ends at its first report, which its output then ends on.
#   second_deadlock_stack=1  a lock-order inversion shows where each mutex was taken, both ways.
#   suppressions=            scripts/tsan.supp, which says what goes unchecked: the system
#                            libraries' own calls into the runtime, each line with its pairs.
# Every other call into the runtime is checked, our code's above all (new and delete, malloc and
# free, copies, mutexes, file descriptors), and every load and store of ours. Not
# ignore_noninstrumented_modules: with GCC's runtime it takes every module, ours too, for one not
# built with it, and left every such call of ours unchecked. The canaries' planted faults
# (platform/testing) must be reported under these options, or the run fails.
set(CV_TSAN_OPTIONS "halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan.supp")
if(CV_TSAN)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tsan-options CONTENT "${CV_TSAN_OPTIONS}\n")
endif()
# Every test's environment modification, so that a test run alone by ctest runs as in the whole
# run: under ThreadSanitizer the run's options put before any the caller exported, which then
# win (an option given later overrides), so what a caller exports is what the tests run with.
# add_test (below), cv_test's discovered tests, cv_window_test_properties and
# cv_tests_properties each give it; a test's own modifications go beside it, never over it.
set(CV_TEST_ENV_MODIFICATION)
if(CV_TSAN)
  set(CV_TEST_ENV_MODIFICATION "TSAN_OPTIONS=string_prepend:${CV_TSAN_OPTIONS} ")
endif()
# add_test in every folder: the command's own, with CV_TEST_ENV_MODIFICATION on its test.
function(add_test)
  _add_test(${ARGV})
  if(CV_TEST_ENV_MODIFICATION AND ARGV0 STREQUAL "NAME")
    set_property(TEST ${ARGV1} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      "${CV_TEST_ENV_MODIFICATION}")
  endif()
endfunction()
# A window or browser test's environment under ThreadSanitizer, beside the run's options:
# JavaScriptCore's collector kept off the window's thread. The collector stops the thread whose
# stack it reads by a signal, and the runtime, which hands a signal that comes outside a blocking call to its handler later, keeps one
# saved signal mask a thread: the collector's second signal, which resumes the thread while the
# first's handler waits for it, is handled within that handler and saves the mask again, all
# signals blocked, over it, so the window's thread went on with every signal blocked, and its next
# stop for the collector waited for ever (the thread waiting for the collector in turn), or the
# role never heard its SIGTERM (the edit group's walk stood still in the short window, or at its
# end, about one run in three). The window's own heap holds little (the scripts' results, the
# page's messages): a small heap collects only past 256 MB and never on a timer, which no test
# reaches. The page's heap, a large one, still collects as it grows (not on a timer either).
set(CV_WINDOW_TEST_ENV)
if(CV_TSAN)
  set(CV_WINDOW_TEST_ENV JSC_useConcurrentGC=0 JSC_smallHeapSize=268435456
    JSC_percentCPUPerMBForEdenTimer=0 JSC_percentCPUPerMBForFullTimer=0)
endif()

# cv_window_test_properties(<test>... LABELS <label>... [TIMEOUT <s>] [ENVIRONMENT <var=value>...]
# [PROPERTIES <property> <value>...]): a window or browser test's properties: its slots, labels and
# timeout, and CV_WINDOW_TEST_ENV beside its own environment. The timeout reaches the test as
# CV_TEST_TIMEOUT, from which a window test's steps take the whole run's deadline.
function(cv_window_test_properties)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;ENVIRONMENT;PROPERTIES" ${ARGN})
  set(tests ${ARG_UNPARSED_ARGUMENTS})
  # The lists each in a call of their own: in one list of properties they would be flattened.
  set_tests_properties(${tests} PROPERTIES PROCESSORS ${CV_WINDOW_TEST_SLOTS} ${ARG_PROPERTIES})
  set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
  if(ARG_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION
      CV_TEST_TIMEOUT=set:${ARG_TIMEOUT})
  endif()
  set(env ${ARG_ENVIRONMENT} ${CV_WINDOW_TEST_ENV})
  if(env)
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${env}")
  endif()
endfunction()

# A sanitizer build's slowdown, which a browser test's harness reads (CV_SANITIZER_SLOWDOWN) to
# scale its fixed waits, as the C++ tests' sanitizer_scaled does: each sanitizer's factor is read
# from that header (platform/rt/testing/slowdown.hpp), which names them once.
set(cv_slowdown_header ${PROJECT_SOURCE_DIR}/platform/rt/testing/slowdown.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${cv_slowdown_header})
set(CV_SANITIZER_SLOWDOWN 1)
foreach(kind IN ITEMS Thread Address)
  file(STRINGS ${cv_slowdown_header} line REGEX "k${kind}SanitizerSlowdown = [0-9]+")
  if(NOT line MATCHES "= ([0-9]+)")
    message(FATAL_ERROR "${cv_slowdown_header} names no k${kind}SanitizerSlowdown")
  endif()
  if((kind STREQUAL "Thread" AND CV_TSAN) OR (kind STREQUAL "Address" AND CV_SANITIZE))
    set(CV_SANITIZER_SLOWDOWN ${CMAKE_MATCH_1})
  endif()
endforeach()

# The layout walk's groups of screens (layout_check.mjs --group), each a test of its own so they
# run side by side; the walk fails when this list and its own differ.
set(CV_LAYOUT_GROUPS cards cards_asked cards_asked_more cards_more console edit_opens edit layout layout_pages sessions settings)
# The window sizes of the screens' fit (screens_fit.mjs --size), likewise each a test of its own;
# the run fails when this list and its own differ.
set(CV_FIT_SIZES 1024x768 1280x800)

# cv_browser_test(<name> SCRIPT <file.mjs> [HOST <program>] [ARGS ...] [RUNNER <program>
# [RUNNER_ARGS ...]] [SCREENSHOTS <folder> | NO_SCREENSHOTS] [LABELS ...] [TIMEOUT <s>])
# registers the Playwright test browser.<name> (label browser and LABELS): node runs the script
# (from the calling folder, or an absolute path) with the host program's path, ARGS and the
# build folder's screenshots/ (SCREENSHOTS: a folder below it) for the script's PNGs. With
# RUNNER that program starts node itself (an end-to-end test that first starts the engine):
# it is given RUNNER_ARGS, node, the script and the rest. Exit 77 (no Chromium, or no
# node_modules) is a skip; TIMEOUT is 180 s unless given. The harness is told the build's
# slowdown. Nothing without node.
function(cv_browser_test name)
  cmake_parse_arguments(ARG "NO_SCREENSHOTS" "SCRIPT;HOST;RUNNER;SCREENSHOTS;TIMEOUT"
    "ARGS;RUNNER_ARGS;LABELS" ${ARGN})
  find_program(CV_NODE node)
  if(NOT CV_NODE)
    return()
  endif()
  get_filename_component(script "${ARG_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(command ${CV_NODE} ${script})
  if(ARG_RUNNER)
    set(command ${ARG_RUNNER} ${ARG_RUNNER_ARGS} ${command})
  endif()
  if(ARG_HOST)
    list(APPEND command $<TARGET_FILE:${ARG_HOST}>)
  endif()
  list(APPEND command ${ARG_ARGS})
  if(ARG_SCREENSHOTS)
    list(APPEND command ${CMAKE_BINARY_DIR}/screenshots/${ARG_SCREENSHOTS})
  elseif(NOT ARG_NO_SCREENSHOTS)
    list(APPEND command ${CMAKE_BINARY_DIR}/screenshots)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  set(labels browser ${ARG_LABELS})
  add_test(NAME browser.${name} COMMAND ${command})
  cv_window_test_properties(browser.${name} LABELS ${labels} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT CV_SANITIZER_SLOWDOWN=${CV_SANITIZER_SLOWDOWN} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# Off: every test file compiles on its own (to find which file of a batch a message is about).
option(CV_UNITY_TESTS "Compile the test programs that name a UNITY batch in batches" ON)

# cv_unity_sources(<name> <batch> <out-var> <source>...): the sources joined into files of
# <batch> each (docs/31), so the headers, templates and inline functions that every test file
# of a program instantiates are compiled once a batch. Each joined file includes its sources by
# their path from the tree's root: an absolute path in it (as CMake's own UNITY_BUILD writes)
# would keep the compiler cache from sharing it between clones. A source with the property
# SKIP_UNITY_BUILD_INCLUSION, named in cv_unity_alone, or outside the tree, stays a file of its
# own.
function(cv_unity_sources name batch out)
  set(result)
  set(joined)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    get_source_file_property(skip "${path}" SKIP_UNITY_BUILD_INCLUSION)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${path}")
    if(skip OR relative IN_LIST cv_unity_alone OR relative MATCHES "^\\.\\./")
      list(APPEND result "${path}")
    else()
      list(APPEND joined "${relative}")
    endif()
  endforeach()
  list(SORT joined)
  set(index 0)
  set(count 0)
  set(body)
  list(LENGTH joined total)
  foreach(relative IN LISTS joined)
    string(APPEND body "#include <${relative}>\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL batch OR total EQUAL 0)
      set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_unity/unity_${index}.cpp")
      # Written only when it changes, so a configure rebuilds nothing it need not.
      set(old)
      if(EXISTS "${file}")
        file(READ "${file}" old)
      endif()
      if(NOT old STREQUAL body)
        file(WRITE "${file}" "${body}")
      endif()
      list(APPEND result "${file}")
      math(EXPR index "${index} + 1")
      set(count 0)
      set(body)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# A test program's own files (its GoogleTest files and their fixtures) run once a test, and at
# the build type's -O2 they were about half of a normal build's compile time: they compile at
# this level instead (docs/31). The product's libraries and programs, the test helper libraries
# (benchmarks measure through some of them), the benchmarks, and the sanitizer and fuzz builds
# keep their own flags. Empty: the build type's.
set(CV_TEST_OPTIMIZE "-Og" CACHE STRING "Optimisation of test programs' own files in RelWithDebInfo builds")
function(cv_test_optimize target)
  if(CV_TEST_OPTIMIZE AND NOT (CV_SANITIZE OR CV_TSAN OR CV_FUZZ))
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${CV_TEST_OPTIMIZE}>)
  endif()
endfunction()

# cv_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [PCH ...] [UNITY <batch>]) registers a
# GoogleTest program with CTest.
# SERIAL: the program's tests compare audio that real-time threads make on the wall clock, so
# they must not run beside the whole suite (an overloaded machine drops blocks): they get the
# label realtime, which scripts/test runs after the rest, a few at a time on the quiet machine
# (each keeps its servers and networks to itself); a sanitizer build runs each one alone.
# PCH: headers (<src/...> from the tree's root, or <vector>) compiled once for the program and
# read by each of its files before their own lines (docs/31).
# UNITY: the program's files compile <batch> at a time as one file each (cv_unity_sources).
function(cv_test name)
  cmake_parse_arguments(ARG "SERIAL" "UNITY" "SOURCES;DEPS;LABELS;PCH" ${ARGN})
  if(ARG_UNITY AND CV_UNITY_TESTS)
    cv_unity_sources(${name} ${ARG_UNITY} ARG_SOURCES ${ARG_SOURCES})
  endif()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:cv_test_guard>)
  cv_test_optimize(${name})
  # The source tree comes from cv::platform_testing, not the compile line: a define with the
  # clone's path would keep the compiler cache from sharing test objects between clones.
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} cv::platform_testing GTest::gtest GTest::gtest_main
    GTest::gmock)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
  set(props)
  if(ARG_SERIAL)
    list(APPEND ARG_LABELS realtime)
  endif()
  list(LENGTH ARG_LABELS label_count)
  if(label_count EQUAL 1)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL AND (CV_SANITIZE OR CV_TSAN))
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # Under a sanitizer an integration test's engines and helpers run several times slower with
  # as many threads: ctest counts each as four of its parallel slots, so that a run at one test
  # a core does not starve their wall-clock waits.
  if((CV_SANITIZE OR CV_TSAN) AND "integration" IN_LIST ARG_LABELS)
    list(APPEND props PROCESSORS 4)
  elseif("gui" IN_LIST ARG_LABELS)
    list(APPEND props PROCESSORS ${CV_WINDOW_TEST_SLOTS})
  endif()
  if(props)
    gtest_discover_tests(${name} TEST_PREFIX "${name}." PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
  else()
    gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60)
  endif()
  # Discovery flattens a property's list, so a second label (or a window test's second variable)
  # would become a property name: more than one label, and a window test's environment, are set
  # by a file ctest reads after the discovered tests.
  set(late)
  if(label_count GREATER 1)
    string(APPEND late " LABELS \"${ARG_LABELS}\"")
  endif()
  if("gui" IN_LIST ARG_LABELS AND CV_WINDOW_TEST_ENV)
    string(APPEND late " ENVIRONMENT \"${CV_WINDOW_TEST_ENV}\"")
  endif()
  if(CV_TEST_ENV_MODIFICATION)
    string(APPEND late " ENVIRONMENT_MODIFICATION \"${CV_TEST_ENV_MODIFICATION}\"")
  endif()
  if(late)
    set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${label_file}"
         "foreach(test IN LISTS ${name}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES${late})\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  endif()
endfunction()

# cv_folder(<name> [SUBDIRS ...] [DEPS ...] [TEST_DEPS ...] [LABELS ...] [TEST_PCH ...]
# [TEST_UNITY <batch>]) makes the library cv::<name> of every .cpp in the calling folder (and in
# its SUBDIRS) and one test program <name>_test of their *_test.cpp files (TEST_PCH: its PCH
# list; TEST_UNITY: its UNITY batch), so a folder that several changes add files to has one
# place that builds it.
function(cv_folder name)
  cmake_parse_arguments(ARG "" "TEST_UNITY" "SUBDIRS;DEPS;TEST_DEPS;LABELS;TEST_PCH" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub IN LISTS ARG_SUBDIRS)
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  list(TRANSFORM dirs APPEND /*.cpp OUTPUT_VARIABLE source_globs)
  list(TRANSFORM dirs APPEND /*_test.cpp OUTPUT_VARIABLE test_globs)
  file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  if(sources)
    cv_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(cv_${name} INTERFACE)
    add_library(cv::${name} ALIAS cv_${name})
    target_include_directories(cv_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(cv_${name} INTERFACE ${ARG_DEPS})
  endif()
  if(tests)
    cv_test(${name}_test SOURCES ${tests} DEPS cv::${name} ${ARG_TEST_DEPS} LABELS ${ARG_LABELS}
      PCH ${ARG_TEST_PCH} UNITY ${ARG_TEST_UNITY})
  endif()
endfunction()

# cv_sanitizer_properties(<program> TESTS <name>... PROPERTIES <property> <value>...): in a
# sanitizer build only, the discovered tests of the program whose names (without the program's
# prefix) start with one of the names get the properties: RUN_SERIAL for a process test that
# a sanitizer's slowdown leaves too little of the machine beside a parallel run, a TIMEOUT for
# one that needs longer than the run's. The normal build is untouched.
function(cv_sanitizer_properties program)
  if(CV_SANITIZE OR CV_TSAN)
    cv_tests_properties(${program} ${ARGN})
  endif()
endfunction()

# cv_tests_properties(<program> TESTS <name>... PROPERTIES <property> <value>...): the same in
# every build, e.g. RUN_SERIAL for real-time tests whose audio a server paces without real-time
# priority, which the other real-time tests' engines beside them starve.
function(cv_tests_properties program)
  cmake_parse_arguments(ARG "" "" "TESTS;PROPERTIES" ${ARGN})
  string(MD5 call "${ARGN}")
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${program}_properties_${call}.cmake")
  # Each value quoted, so that one with spaces (an environment's options) stays one.
  set(properties)
  set(at_name TRUE)
  set(name)
  foreach(word IN LISTS ARG_PROPERTIES)
    if(at_name)
      string(APPEND properties " ${word}")
      set(name ${word})
      set(at_name FALSE)
    else()
      # Beside every test's own modification, not over it.
      if(name STREQUAL "ENVIRONMENT_MODIFICATION" AND CV_TEST_ENV_MODIFICATION)
        set(word "${CV_TEST_ENV_MODIFICATION};${word}")
      endif()
      string(APPEND properties " \"${word}\"")
      set(at_name TRUE)
    endif()
  endforeach()
  set(body "foreach(test IN LISTS ${program}_TESTS)\n")
  foreach(name IN LISTS ARG_TESTS)
    string(APPEND body "  string(FIND \"\${test}\" \"${program}.${name}\" at)\n"
                       "  if(at EQUAL 0)\n"
                       "    set_tests_properties(\"\${test}\" PROPERTIES${properties})\n"
                       "  endif()\n")
  endforeach()
  string(APPEND body "endforeach()\n")
  file(WRITE "${file}" "${body}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
