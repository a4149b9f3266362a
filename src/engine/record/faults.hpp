#pragma once
// The test seam of the recorder's disk: when CV_RECORD_FAULTS names a JSON file, the engine's
// recorder writes through a FaultFileIo it configures (free space, possibly falling as the take
// writes, disk full after so many bytes, a delay before every write, writes held while a file
// exists, a failing flush), so whole-engine tests can fill, slow or shrink the disk without a
// real one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/record/file_io.hpp"
#include "src/serde/serde.hpp"

namespace engine::record {

inline constexpr const char* kRecordFaultsEnv = "CV_RECORD_FAULTS";

struct RecordFaults {
  std::optional<std::uint64_t> free_bytes;     // every free-space measure answers this
  std::optional<std::uint64_t> enospc_after;   // writes take this many bytes, then ENOSPC
  std::uint64_t write_delay_us = 0;            // slept before every write
  std::optional<std::uint64_t> sync_error_at;  // the nth flush fails with EIO (1 = the first)
  std::uint64_t free_fall_per_byte = 0;        // each byte written takes this much of free_bytes
  // While a file of this path exists, every write waits: a disk that stalls for as long as
  // the test holds it, however fast the build runs.
  std::optional<std::string> write_hold_file;
  bool operator==(const RecordFaults&) const = default;
};
CV_RECORD(RecordFaults, free_bytes, enospc_after, write_delay_us, sync_error_at, free_fall_per_byte,
          write_hold_file)
CV_DEFAULTS(RecordFaults)

void configure(FaultFileIo& io, const RecordFaults& faults);

// The file layer a file of faults describes, or why it could not be read.
tl::expected<std::unique_ptr<FaultFileIo>, std::string> fault_io_from_file(
    const std::filesystem::path& file);

// The recorder's file layer for this process: the faulty one when CV_RECORD_FAULTS names a
// readable file, else the real one (a bad file is logged once, and the disk stays real).
FileIo& recorder_file_io();

}  // namespace engine::record

CV_SERDE_EXTERN(engine::record::RecordFaults)
