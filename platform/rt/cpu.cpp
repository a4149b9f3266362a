/*
 * Reads what the Linux kernel reports as text and turns it into per-core load and a
 * performance-core count, from which the worker count is derived. A load object keeps the last
 * counters as its baseline, so a take both measures against them and replaces them. The core count
 * starts from the online CPUs, cuts them to the allowed ones, then to the performance level, and
 * counts distinct physical cores. An unreadable or malformed source gives an empty result, which
 * sends the caller on to a coarser source.
 */
#include "platform/rt/cpu.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace rt {

namespace {

// An empty file gives an empty string, not nullopt: inserting nothing sets the fail bit on `s`,
// and only the state of `in` is tested.
std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// from_chars skips no white space, hence the loop before it. It stops at the first non-digit, so
// "446\n" reads as 446, while "-1" is refused because the target is unsigned.
std::optional<std::uint64_t> read_number(const std::filesystem::path& p) {
  auto text = read_text(p);
  if (!text) return std::nullopt;
  std::uint64_t v = 0;
  const char* b = text->data();
  const char* e = b + text->size();
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  const auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr == b) return std::nullopt;
  return v;
}

// A CPU list as sysfs writes it: "0-3,8,10-11".
std::optional<std::vector<unsigned>> parse_list(std::string_view text) {
  std::vector<unsigned> out;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // A blank list is valid and means no CPUs; nullopt is kept for text that does not parse.
  if (text.empty()) return out;
  // The `<=` lets a trailing comma be seen: in "0-3," the second round starts at 4, the text's
  // size, finds an empty part and rejects the whole list.
  for (std::size_t at = 0; at <= text.size();) {
    const auto comma = std::min(text.find(',', at), text.size());
    const std::string_view part = text.substr(at, comma - at);
    const auto dash = part.find('-');
    unsigned lo = 0, hi = 0;
    const auto num = [](std::string_view s, unsigned& v) {
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
      // The number must fill its part: "3x" parses as 3 but stops short of the end, so it fails.
      return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
    };
    if (dash == std::string_view::npos) {
      if (!num(part, lo)) return std::nullopt;
      hi = lo;
    } else if (!num(part.substr(0, dash), lo) || !num(part.substr(dash + 1), hi) || hi < lo) {
      return std::nullopt;
    }
    for (unsigned c = lo; c <= hi; ++c) out.push_back(c);
    at = comma + 1;
  }
  return out;
}

}  // namespace

std::vector<CoreTicks> parse_proc_stat(std::string_view text) {
  std::vector<CoreTicks> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // "cpuN user nice system idle iowait irq softirq steal ..."; "cpu " is the sum.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9')
      continue;
    std::istringstream fields(line);
    std::string name;
    std::uint64_t v[8] = {};
    fields >> name;
    int n = 0;
    while (n < 8 && fields >> v[n]) ++n;
    // Idle is the fourth number, so a shorter line cannot give a load. Fields missing after it
    // stay zero from the initialiser.
    if (n < 4) continue;
    // Order is that of CoreTicks, not of the line. "5 1 2 40 4 1 1 1" becomes user 5, system
    // 2+1+1+1 = 5, idle 40+4 = 44, nice 1.
    out.push_back({v[0], v[2] + v[5] + v[6] + v[7], v[3] + v[4], v[1]});
  }
  return out;
}

std::vector<std::uint8_t> CoreLoad::take() {
  auto text = read_text("/proc/stat");
  // A failed read passes on an empty vector, which also clears the baseline: the next good read
  // then only sets a new one.
  return take(text ? parse_proc_stat(*text) : std::vector<CoreTicks>{});
}

std::vector<std::uint8_t> CoreLoad::take(std::vector<CoreTicks> now) {
  std::vector<std::uint8_t> load;
  // Records carry no CPU number and are matched by position, so an equal count is what makes two
  // takes comparable.
  if (!now.empty() && now.size() == base_.size()) {
    load.reserve(now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
      // Unsigned differences: a counter that wrapped still gives the ticks in between.
      const std::uint64_t user = now[i].user - base_[i].user;
      const std::uint64_t system = now[i].system - base_[i].system;
      const std::uint64_t idle = now[i].idle - base_[i].idle;
      const std::uint64_t nice = now[i].nice - base_[i].nice;
      const std::uint64_t total = user + system + idle + nice;
      // Rounded down: differences of 20 user, 5 system, 70 idle and 5 nice give 30. If idle steps
      // back by 3 while user gains 10, the sum wraps to 7, below the huge idle difference, and the
      // load is 0 instead of nonsense.
      load.push_back(total == 0 ? 0
                                : static_cast<std::uint8_t>(
                                      (total > idle ? total - idle : 0) * 100 / total));
    }
  }
  // Replaced even when no load was returned, so a changed core count costs one empty take.
  base_ = std::move(now);
  return load;
}

std::optional<std::vector<unsigned>> allowed_cpus() {
  // Sized for any CPU count the kernel may report, not CPU_SETSIZE's 1024.
  for (std::size_t cpus = 1024; cpus <= 1u << 16; cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return std::nullopt;
    // The _S macros and the system call take the size in bytes, not in CPUs.
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      std::vector<unsigned> out;
      for (std::size_t c = 0; c < cpus; ++c)
        if (CPU_ISSET_S(c, size, set)) out.push_back(static_cast<unsigned>(c));
      CPU_FREE(set);
      return out;
    }
    // Saved before CPU_FREE, which may change errno.
    const int err = errno;
    CPU_FREE(set);
    // EINVAL here means the kernel's mask is larger than the buffer, so the next round tries four
    // times the size. Another error would not go away with more room.
    if (err != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<unsigned> performance_cores(const std::filesystem::path& sys,
                                          const std::optional<std::vector<unsigned>>& allowed) {
  const auto may_run = [&](unsigned c) { return !allowed || std::ranges::count(*allowed, c) != 0; };
  const auto cpu_dir = sys / "devices/system/cpu";
  std::optional<std::vector<unsigned>> online;
  if (auto text = read_text(cpu_dir / "online")) online = parse_list(*text);
  if (online) std::erase_if(*online, [&](unsigned c) { return !may_run(c); });
  if (online && !online->empty()) {
    // Hybrid parts: Intel names its performance cores; others give each core a capacity. A
    // process allowed none of the performance level counts the cores it has.
    std::vector<unsigned> perf = *online;
    if (auto text = read_text(sys / "devices/cpu_core/cpus")) {
      if (auto p = parse_list(*text); p && !p->empty()) {
        std::erase_if(perf, [&](unsigned c) { return !std::ranges::count(*p, c); });
        if (perf.empty()) perf = *online;
      }
    } else {
      std::map<unsigned, std::uint64_t> capacity;
      for (unsigned c : *online)
        if (auto v = read_number(cpu_dir / ("cpu" + std::to_string(c)) / "cpu_capacity"))
          capacity[c] = *v;
      // Levels are compared only when each online CPU gave a capacity; with gaps the lowest one
      // seen might not be the lowest there is.
      if (capacity.size() == online->size()) {
        std::uint64_t lowest = UINT64_MAX, highest = 0;
        for (const auto& [c, v] : capacity) {
          lowest = std::min(lowest, v);
          highest = std::max(highest, v);
        }
        // Only the bottom level goes: of 446, 871 and 1024 the last two stay. With a single level
        // this would remove every CPU, hence the test.
        if (lowest != highest) std::erase_if(perf, [&](unsigned c) { return capacity[c] == lowest; });
      }
    }
    // Physical cores: logical CPUs that share a package and core id are one core.
    std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
    bool topology = true;
    for (unsigned c : perf) {
      const auto t = cpu_dir / ("cpu" + std::to_string(c)) / "topology";
      const auto package = read_number(t / "physical_package_id");
      const auto core = read_number(t / "core_id");
      if (!package || !core) {
        // One CPU without ids would make the set too small, so the count falls back to logical
        // CPUs.
        topology = false;
        break;
      }
      cores.emplace(*package, *core);
    }
    if (topology && !cores.empty()) return static_cast<unsigned>(cores.size());
    if (!perf.empty()) return static_cast<unsigned>(perf.size());
  }
  if (allowed && !allowed->empty()) return static_cast<unsigned>(allowed->size());
  // hardware_concurrency returns 0 when it does not know.
  if (const unsigned n = std::thread::hardware_concurrency(); n > 0) return n;
  return std::nullopt;
}

unsigned auto_threads_for(std::optional<unsigned> cores) {
  if (!cores) return 0;
  // Compared before subtracting: 1 - 2 would wrap in unsigned and come out as 8. So 2 gives 0, 3
  // gives 1 and 12 gives 8.
  return std::min(*cores > 2 ? *cores - 2 : 0u, 8u);
}

std::string AutoThreads::text() const {
  if (!cores) return "engine threads: Auto is off on this platform";
  return "engine threads: Auto cores=" + std::to_string(*cores) +
         " workers=" + std::to_string(workers);
}

const AutoThreads& auto_threads() {
  // Initialised once even when threads race here. The affinity mask is that of the first caller,
  // and later changes to it are not seen.
  static const AutoThreads value = [] {
    AutoThreads a;
    a.cores = performance_cores();
    a.workers = auto_threads_for(a.cores);
    return a;
  }();
  return value;
}

}  // namespace rt
