/*
 * Reads a link line as one JSON message, dropping a trailing carriage return first, and gives Bpm
 * its own reading and writing.
 */
#include "src/shm/link.hpp"

#include <cmath>

CV_SERDE_INSTANTIATE(shm::ToHost)
CV_SERDE_INSTANTIATE(shm::FromHost)
CV_SERDE_INSTANTIATE(shm::ToProcess)
CV_SERDE_INSTANTIATE(shm::FromProcess)

namespace shm {

namespace to_process {
bool serde_read(serde::Reader& r, Bpm& v) {
  return r.real32(v.value);
}
// JSON numbers can't express infinity or NaN, so those values take the null branch.
void serde_write(serde::Writer& w, const Bpm& v) {
  if (std::isfinite(v.value))
    w.real32(v.value);
  else
    w.none();
}
}  // namespace to_process

namespace {
// Strips one carriage return at most; an empty line passes unchanged.
std::string_view trim_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}
}  // namespace

serde::Result<ToProcess> read_to_process(std::string_view line) {
  return serde::from_json<ToProcess>(trim_cr(line));
}

serde::Result<FromProcess> read_from_process(std::string_view line) {
  return serde::from_json<FromProcess>(trim_cr(line));
}

}  // namespace shm
