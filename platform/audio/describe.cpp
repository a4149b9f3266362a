/*
 * Builds a text report by appending to one string: describe() writes the host and device lines,
 * and direction() adds the indented block for one device and one direction, input before output. A
 * failed query becomes a line of the report, so describe() has no error to return. A failed or
 * empty device listing ends the report early, while a failed range listing ends just that
 * direction.
 */
#include "platform/audio/describe.hpp"

namespace audio_io {

namespace {

std::string rates(std::uint32_t lo, std::uint32_t hi) {
  return lo == hi ? std::to_string(lo) + " Hz"
                  : std::to_string(lo) + ".." + std::to_string(hi) + " Hz";
}

void direction(std::string& out, Device& d, Direction dir) {
  const char* what = dir == Direction::Input ? "input" : "output";
  auto ranges = d.configs(dir);
  if (!ranges) {
    out += "    " + std::string(what) + ": cannot list: " + ranges.error() + "\n";
    return;
  }
  // A direction without ranges adds nothing, not even its heading, so an input-only device shows
  // no output block.
  if (ranges->empty()) return;
  out += "    " + std::string(what) + ":\n";
  // Ranges that differ only in format share a line, in the device's order.
  std::vector<bool> done(ranges->size(), false);
  // Each range not yet printed opens a line and gathers the later ones that match it: I24 and F32
  // at 2 ch, 44100..48000 Hz end up as one line closing with "I24 F32". The inner scan starts at i
  // itself, so the opening range's own format is added by the same code.
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    if (done[i]) continue;
    const auto& r = (*ranges)[i];
    std::string line = "      " + std::to_string(r.channels) + " ch, " +
                       rates(r.min_rate, r.max_rate) + ", buffer " + range_text(r.buffer) + ":";
    for (std::size_t j = i; j < ranges->size(); ++j) {
      const auto& s = (*ranges)[j];
      if (done[j] || s.channels != r.channels || s.min_rate != r.min_rate ||
          s.max_rate != r.max_rate || s.buffer != r.buffer)
        continue;
      done[j] = true;
      line += " " + std::string(format_name(s.format));
    }
    out += line + "\n";
  }
  auto def = d.default_config(dir);
  if (def)
    out += "      default: " + std::to_string(def->channels) + " ch, " + std::to_string(def->rate) +
           " Hz, buffer " + range_text(def->buffer) + ", " + std::string(format_name(def->format)) +
           "\n";
  else
    out += "      default: cannot read: " + def.error() + "\n";
}

}  // namespace

std::string describe(Host& host) {
  std::string out = "host " + std::string(host.name()) + "\n";
  auto devices = host.devices();
  if (!devices) return out + "  cannot list devices: " + devices.error() + "\n";
  if (devices->empty()) return out + "  no devices\n";
  const auto def_in = host.default_device(Direction::Input);
  const auto def_out = host.default_device(Direction::Output);
  for (auto& d : *devices) {
    out += "  " + d->id() + "  \"" + d->name() + "\"";
    // Either default may be null, and then no device gets that mark. A device that is the default
    // both ways gets both marks.
    if (def_out && def_out->uid() == d->uid()) out += "  (default output)";
    if (def_in && def_in->uid() == d->uid()) out += "  (default input)";
    out += "\n";
    direction(out, *d, Direction::Input);
    direction(out, *d, Direction::Output);
  }
  return out;
}

}  // namespace audio_io
