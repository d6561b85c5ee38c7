#include "platform/pc/wait.h"

#include <array>
#include <cstddef>
#include <poll.h>

#include "platform/pc/clock.h"

namespace platform {
namespace {

constexpr int MaxHostEdges = 32;
// Busy code (a transmit loop, a tick-polling wait) pumps the host edges at
// most this often; a real UART's character time at 115200 bps is ~87 us.
constexpr int64_t PumpIntervalMicros = 200;

struct WaitState {
  std::array<HostEdge*, MaxHostEdges> edges{};
  int edgeCount = 0;
  int64_t lastPump = -PumpIntervalMicros;
  uint64_t idleWaits = 0;
};
WaitState state;

// Waits up to timeoutMicros for a host edge's descriptor or the earliest
// time an edge asked to be pumped by, whichever comes first.
void IdleOnEdges(int64_t timeoutMicros) {
  std::array<pollfd, MaxHostEdges> fds{};
  std::array<HostEdge*, MaxHostEdges> polled{};
  int count = 0;
  int64_t wakeAt = HostEdge::NoWake;
  for (int i = 0; i < state.edgeCount; ++i) {
    HostEdge* edge = state.edges[static_cast<std::size_t>(i)];
    const int64_t edgeWake = edge->WakeAtMicros();
    if (edgeWake < wakeAt) wakeAt = edgeWake;
    const int fd = edge->Fd();
    const short events = edge->PollEvents();
    if (fd < 0 || events == 0) continue;
    polled[static_cast<std::size_t>(count)] = edge;
    fds[static_cast<std::size_t>(count++)] = pollfd{fd, events, 0};
  }
  if (wakeAt != HostEdge::NoWake) {
    const int64_t untilWake = wakeAt - CurrentClock().MonotonicMicros();
    if (untilWake < timeoutMicros) timeoutMicros = untilWake < 0 ? 0 : untilWake;
  }
  if (timeoutMicros > 0 && CurrentClock().Idle(fds.data(), count, timeoutMicros) > 0) {
    for (int i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (fds[at].revents != 0) polled[at]->Polled(fds[at].revents);
    }
  }
}

void PumpAll(int64_t timeoutMicros) {
  // Edges are pumped whether or not poll saw them ready: a pump is cheap
  // and some edges (the in-process test line) have no descriptor at all.
  // So a pump that may not wait has nothing to learn from a look at the
  // edges, and spares their queries and the system call: a busy door
  // pumps a thousand times a second.
  if (timeoutMicros > 0) IdleOnEdges(timeoutMicros);
  state.lastPump = CurrentClock().MonotonicMicros();
  for (int i = 0; i < state.edgeCount; ++i) state.edges[static_cast<std::size_t>(i)]->Pump();
}

}  // namespace

void AddHostEdge(HostEdge* edge) {
  for (int i = 0; i < state.edgeCount; ++i) {
    if (state.edges[static_cast<std::size_t>(i)] == edge) return;
  }
  if (state.edgeCount < MaxHostEdges) state.edges[static_cast<std::size_t>(state.edgeCount++)] = edge;
}

void RemoveHostEdge(HostEdge* edge) {
  for (int i = 0; i < state.edgeCount; ++i) {
    if (state.edges[static_cast<std::size_t>(i)] == edge) {
      state.edges[static_cast<std::size_t>(i)] = state.edges[static_cast<std::size_t>(state.edgeCount - 1)];
      --state.edgeCount;
      return;
    }
  }
}

namespace detail {
DeliveryGate deliveryGate;
}  // namespace detail

void SetInterruptDeliverer(InterruptDeliverer deliverer) {
  detail::deliveryGate.deliverer = deliverer;
  SetInterruptWanted(detail::deliveryGate.wanted);
}

void PumpHostEdges() {
  const int64_t now = CurrentClock().MonotonicMicros();
  if (now - state.lastPump >= PumpIntervalMicros) PumpAll(0);
  DeliveryPoint();
}

void IdleWait(int64_t timeoutMicros) {
  if (timeoutMicros > 0) ++state.idleWaits;
  PumpAll(timeoutMicros);
  DeliveryPoint();
}

uint64_t IdleWaitCount() { return state.idleWaits; }

}  // namespace platform
