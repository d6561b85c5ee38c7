// Delivery points and idle waits: how the emulated machine runs without
// threads.
//
// Devices raise their interrupt lines as host events reach them; the main
// line takes pending interrupts at well-defined delivery points (every port
// access, every restore of the interrupt flag, every tick read, every wait).
// A wait with nothing to do blocks in the host, in poll on the descriptors
// of the host edges (lines, terminal), instead of spinning.
#pragma once

#include <cstdint>

namespace platform {

// A host edge that has a descriptor to watch: a socket behind a serial
// line, the host terminal. Pump() moves whatever the host has ready into the
// emulated device without blocking; it is called after the descriptor
// polls ready, and at the rate-limited pumps of busy delivery points.
class HostEdge {
 public:
  virtual ~HostEdge() = default;
  virtual int Fd() const = 0;            // -1 when there is nothing to watch now
  virtual short PollEvents() const = 0;  // POLLIN / POLLOUT wanted now
  virtual void Pump() = 0;
  // A time (on the clock's monotonic count) by which the edge wants Pump()
  // called even if its descriptor stays quiet, e.g. to decide on a lone ESC
  // or to redraw a changed screen; NoWake for none.
  static constexpr int64_t NoWake = INT64_MAX;
  virtual int64_t WakeAtMicros() const { return NoWake; }
  // What the idle wait's poll found on the edge's descriptor, just before
  // the pump: an edge whose look at the host is a system call of its own
  // (a listening socket's accept) makes it only when there is something.
  virtual void Polled(short revents) { (void)revents; }
};

void AddHostEdge(HostEdge* edge);
void RemoveHostEdge(HostEdge* edge);

// The machine's interrupt delivery, installed by the interrupt controller
// model: takes every deliverable interrupt, running handlers to completion.
using InterruptDeliverer = void (*)();
void SetInterruptDeliverer(InterruptDeliverer deliverer);
namespace detail {
// Every port access is a delivery point, twice; with nothing to deliver,
// which is nearly always, one has to cost no more than a test.
struct DeliveryGate {
  bool open = false;  // wanted, and a deliverer installed
  bool wanted = false;
  InterruptDeliverer deliverer = nullptr;
};
extern DeliveryGate deliveryGate;
}  // namespace detail

// The interrupt controller model says whether the processor would take an
// interrupt now (the flag set, the master's INT output up, no handler
// running): only then does a delivery point call the deliverer.
inline void SetInterruptWanted(bool wanted) {
  detail::DeliveryGate& gate = detail::deliveryGate;
  gate.wanted = wanted;
  gate.open = wanted && gate.deliverer != nullptr;
}

// A delivery point of the main line: interrupts only, no host I/O.
inline void DeliveryPoint() {
  if (detail::deliveryGate.open) detail::deliveryGate.deliverer();
}

// A delivery point that also lets host edges move data, without blocking;
// rate-limited so that hot loops do not turn into a system call per byte.
void PumpHostEdges();

// Lets up to timeoutMicros of time pass, returning early when a host edge
// has something; then pumps the edges and takes pending interrupts. A wait
// that must last a given time measures it on the clock's monotonic count
// (CurrentClock().MonotonicMicros()): an early return may have nothing to
// do with what the wait is for.
void IdleWait(int64_t timeoutMicros);
// How many idle waits with time to wait there have been: lets a poll tell a
// program that waits between its looks from one that spins (a wait of no
// time at all is a spin).
uint64_t IdleWaitCount();

}  // namespace platform
