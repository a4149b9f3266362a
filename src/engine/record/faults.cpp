/*
 * Lets a JSON file decide how the recorder's disk misbehaves. `recorder_file_io` looks at the
 * environment on its first call only; a named file goes through `fault_io_from_file`, which parses
 * it and has `configure` set up the faults, and the resulting layer serves until the process ends.
 */
#include "src/engine/record/faults.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "src/engine/record/log.hpp"
#include "src/serde/api.hpp"

namespace engine::record {

void configure(FaultFileIo& io, const RecordFaults& f) {
  // A script of one answer repeats for ever. `free_fall_per_byte` lowers this answer, so it has no
  // effect without `free_bytes`.
  if (f.free_bytes) io.script_free_space({*f.free_bytes});
  if (f.enospc_after) io.fill_after(*f.enospc_after);
  if (f.write_delay_us) io.delay(std::chrono::microseconds(f.write_delay_us));
  // Flushes are counted from 1; a count of 0 would mean no fault.
  if (f.sync_error_at && *f.sync_error_at > 0) io.fail_sync(*f.sync_error_at);
  if (f.free_fall_per_byte) io.fall_free_space(f.free_fall_per_byte);
  if (f.write_hold_file)
    io.gate([file = std::filesystem::path(*f.write_hold_file)] {
      // With an error code, a failed check counts as "not there" and ends the wait instead of
      // throwing.
      std::error_code ec;
      while (std::filesystem::exists(file, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

tl::expected<std::unique_ptr<FaultFileIo>, std::string> fault_io_from_file(
    const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return tl::unexpected(fmt::format("{} not read", file.string()));
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto faults = serde::from_json<RecordFaults>(text);
  if (!faults) return tl::unexpected(fmt::format("{}: {}", file.string(), faults.error()));
  auto io = std::make_unique<FaultFileIo>();
  configure(*io, *faults);
  return io;
}

FileIo& recorder_file_io() {
  // Initialised once even if threads race here; later changes to the environment are not seen.
  static FileIo* const chosen = []() -> FileIo* {
    const char* file = std::getenv(kRecordFaultsEnv);
    if (!file || !*file) return &posix_file_io();
    auto io = fault_io_from_file(file);
    if (!io) {
      log().error("recorder disk faults not set up: {}", io.error());
      return &posix_file_io();
    }
    log().warn("the recorder writes through injected disk faults from {}", file);
    return io->release();  // lives as long as the process, as the recorder thread does
  }();
  return *chosen;
}

}  // namespace engine::record

CV_SERDE_INSTANTIATE(engine::record::RecordFaults)
