#pragma once
// Samples of the layer's formats to and from numbers, as the virtual devices' sources and sinks
// and the tools see them. Integers scale by a power of two (I16: 32768 is full scale) and
// unsigned formats are the signed value with its top bit flipped.
//
// Writing: integer formats truncate toward zero, limit to their range (infinities reach the
// ends) and write NaN as the format's silence; float formats store what they are given. DSD
// containers carry a density: ones in proportion to (y + 1) / 2, spread evenly, and NaN as the
// idle pattern 0x69.
// Reading: integers as above; a non-finite float reads as 0.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/audio/audio_io.hpp"

namespace audio_io {

// Writes y as one sample at `out` (bytes_per_sample(f) bytes).
void write_sample(SampleFormat f, double y, std::byte* out);
double read_sample(SampleFormat f, const std::byte* in);

// The format's silence over a whole buffer.
void write_silence(SampleFormat f, std::span<std::byte> out);

// Whole buffers of interleaved samples; the byte span must hold samples.size() samples.
void write_samples(SampleFormat f, std::span<const double> samples, std::span<std::byte> out);
void read_samples(SampleFormat f, std::span<const std::byte> in, std::span<double> samples);

}  // namespace audio_io
