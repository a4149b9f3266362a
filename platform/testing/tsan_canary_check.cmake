# Runs tsan_canary with one planted fault (FAULT) under the environment's TSAN_OPTIONS and
# passes only if ThreadSanitizer reports it, naming the fault's own frames:
#   cmake -DPROGRAM=<tsan_canary> -DFAULT=delete|memcpy|lock-order -P tsan_canary_check.cmake
if(FAULT STREQUAL "delete")
  set(expect "WARNING: ThreadSanitizer: data race" "operator delete" "canary_retire_plan"
    "canary_read_plan")
elseif(FAULT STREQUAL "memcpy")
  set(expect "WARNING: ThreadSanitizer: data race" "memcpy" "canary_copy")
elseif(FAULT STREQUAL "lock-order")
  set(expect "WARNING: ThreadSanitizer: lock-order-inversion" "canary_lock_in_order"
    "canary_lock_reversed")
else()
  message(FATAL_ERROR "no planted fault ${FAULT}")
endif()
execute_process(COMMAND ${PROGRAM} ${FAULT} RESULT_VARIABLE status OUTPUT_VARIABLE out
  ERROR_VARIABLE out)
set(missing)
foreach(text IN LISTS expect)
  string(FIND "${out}" "${text}" at)
  if(at EQUAL -1)
    list(APPEND missing "\"${text}\"")
  endif()
endforeach()
# A report ends the run (halt_on_error) with the runtime's status, not the program's own.
if(status EQUAL 0)
  list(APPEND missing "a failing status")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "TSAN_OPTIONS=$ENV{TSAN_OPTIONS}\nthe planted ${FAULT} fault went "
    "unreported (status ${status}; missing ${missing}):\n${out}")
endif()
message(STATUS "reported:\n${out}")
