# The routing queries on a synthetic console; included from bench/CMakeLists.txt.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/routing_bench.cpp AND TARGET cv::proto)
  find_package(nlohmann_json REQUIRED)
  add_executable(routing_bench routing_bench.cpp)
  target_link_libraries(routing_bench PRIVATE cv::proto benchmark::benchmark)
endif()
