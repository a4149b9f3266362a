#pragma once
// Real-time promotion of I/O and worker threads, and the device-thread "workgroup": the policy,
// priority and CPU set a worker copies from the thread that drives the device.

#include <sched.h>

#include <cstdint>

namespace rt {

// False when the environment says CV_RT=off (or 0, false, no): promotion is then off everywhere.
bool realtime_allowed();

// Puts the calling thread under SCHED_FIFO for blocks of `frames` at `rate`. False when not
// allowed or refused (EPERM on most desktops); never an error: the caller logs rt=false. Only
// threads that sleep between cycles may ask: nothing may spin at that priority.
bool promote(std::uint32_t frames, std::uint32_t rate);

// Back to the ordinary policy (SCHED_OTHER).
void demote();

// What joining a workgroup gave the calling thread. Joining always succeeds; each part says
// whether it was taken.
struct Joined {
  bool policy = false;  // the policy and priority were taken
  bool cpus = false;    // the CPU set was taken
};

// Linux has no work intervals: joining a device thread's group means running like it, under
// its policy and priority and on its CPUs.
class Workgroup {
 public:
  // What the calling thread (the device thread) runs under.
  static Workgroup of_this_thread();

  Workgroup(int policy, int priority, const cpu_set_t& cpus)
      : policy_(policy), priority_(priority), cpus_(cpus) {}

  // The calling thread takes the group's CPU set, then its policy and priority. A real-time
  // policy refused (EPERM) or turned off by CV_RT leaves the thread's policy as it was.
  Joined join() const;

  int policy() const { return policy_; }
  int priority() const { return priority_; }
  const cpu_set_t& cpus() const { return cpus_; }

 private:
  int policy_;
  int priority_;
  cpu_set_t cpus_;
};

}  // namespace rt
