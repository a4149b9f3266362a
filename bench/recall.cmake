# Scene recall and the seamless session switch on sessions of 64, 128 and 256 strips.
# Included from bench/CMakeLists.txt.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/recall_bench.cpp AND TARGET cv::proto)
  add_executable(recall_bench ${CMAKE_CURRENT_LIST_DIR}/recall_bench.cpp)
  target_link_libraries(recall_bench PRIVATE cv::proto benchmark::benchmark)
endif()
