#pragma once
// The coroutine support types under one name: <coroutine> where the standard library has it,
// the Coroutines TS header where it has only that (the browser build's library).

#if __has_include(<coroutine>) && !defined(__EMSCRIPTEN__)
#include <coroutine>
namespace cv::co {
using std::coroutine_handle;
using std::noop_coroutine;
using std::suspend_always;
using std::suspend_never;
}  // namespace cv::co
#else
#include <experimental/coroutine>
namespace cv::co {
using std::experimental::coroutine_handle;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace cv::co
#endif
