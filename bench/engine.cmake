# The engine's line server: command-to-delta round trip and snapshot delivery.
# Included from bench/CMakeLists.txt.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp AND TARGET cv::engine)
  add_executable(engine_bench ${CMAKE_CURRENT_LIST_DIR}/engine_bench.cpp)
  target_link_libraries(engine_bench PRIVATE cv::engine benchmark::benchmark)
endif()
