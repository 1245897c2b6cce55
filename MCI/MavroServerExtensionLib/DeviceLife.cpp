#include "DeviceLife.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <iterator>

#include "LockOrder.h"
#include "RemoteInstance.h"

namespace {

using S = DeviceState;
using E = DeviceEvent;
constexpr FlagChange K = FlagChange::Keep;
constexpr FlagChange Set = FlagChange::Set;
constexpr FlagChange Clr = FlagChange::Clear;

// Every transition there is: from, event, to, and the flags open,
// closePending and openSucceeded. An edge to the same state with nothing
// changed is an event that meets a state where it has nothing to do.
constexpr DeviceEdge kEdges[] = {
    // DRV_LOAD clears the device whatever the last load left.
    {S::Closed, E::Loaded, S::Closed, Clr, Clr, Clr},
    {S::Opening, E::Loaded, S::Closed, Clr, Clr, Clr},
    {S::Open, E::Loaded, S::Closed, Clr, Clr, Clr},
    {S::Closing, E::Loaded, S::Closed, Clr, Clr, Clr},
    {S::Lost, E::Loaded, S::Closed, Clr, Clr, Clr},
    {S::Freeing, E::Loaded, S::Closed, Clr, Clr, Clr},

    {S::Closed, E::BeginOpening, S::Opening, Set, Clr, Clr},
    {S::Lost, E::BeginOpening, S::Opening, Set, Clr, Clr},
    // Refused: a close whose receiver thread has not ended yet, or the free.
    {S::Closing, E::BeginOpening, S::Closing, K, K, K},
    {S::Freeing, E::BeginOpening, S::Freeing, K, K, K},

    {S::Opening, E::Opened, S::Open, K, K, Set},

    {S::Opening, E::OpenFailed, S::Closed, Clr, K, Clr},
    {S::Open, E::OpenFailed, S::Closed, Clr, K, Clr},
    // The open whose receiver thread could not start has failed already.
    {S::Closed, E::OpenFailed, S::Closed, K, K, K},

    {S::Open, E::BeginClosing, S::Closing, K, K, K},
    {S::Lost, E::BeginClosing, S::Closed, K, K, K},
    // A close of nothing: never opened or closed already, a close whose
    // receiver thread did not end, or a close after the free.
    {S::Closed, E::BeginClosing, S::Closed, K, K, K},
    {S::Closing, E::BeginClosing, S::Closing, K, K, K},
    {S::Freeing, E::BeginClosing, S::Freeing, K, K, K},

    // Only a flag: whether a receiver thread is there to look is not the
    // state's to say (the close and the free ask in any case).
    {S::Closed, E::AskReceiverToEnd, S::Closed, K, Set, K},
    {S::Opening, E::AskReceiverToEnd, S::Opening, K, Set, K},
    {S::Open, E::AskReceiverToEnd, S::Open, K, Set, K},
    {S::Closing, E::AskReceiverToEnd, S::Closing, K, Set, K},
    {S::Lost, E::AskReceiverToEnd, S::Lost, K, Set, K},
    {S::Freeing, E::AskReceiverToEnd, S::Freeing, K, Set, K},

    {S::Open, E::Lost, S::Lost, K, Set, K},
    // The receiver thread still runs after a close, a loss or the free has
    // begun, and meets the disconnect or the lost channel there: it ends.
    {S::Closed, E::Lost, S::Closed, K, Set, K},
    {S::Closing, E::Lost, S::Closing, K, Set, K},
    {S::Lost, E::Lost, S::Lost, K, Set, K},
    {S::Freeing, E::Lost, S::Freeing, K, Set, K},

    {S::Closing, E::ReceiverEnded, S::Closed, Clr, Clr, Clr},
    {S::Open, E::ReceiverEnded, S::Lost, Clr, Clr, Clr},
    {S::Lost, E::ReceiverEnded, S::Lost, Clr, Clr, Clr},
    // The close of the lost device came before the thread's end; the free
    // did not wait for it.
    {S::Closed, E::ReceiverEnded, S::Closed, Clr, Clr, Clr},
    {S::Freeing, E::ReceiverEnded, S::Freeing, Clr, Clr, Clr},

    {S::Closed, E::BeginFreeing, S::Freeing, K, K, K},
    {S::Opening, E::BeginFreeing, S::Freeing, K, K, K},
    {S::Open, E::BeginFreeing, S::Freeing, K, K, K},
    {S::Closing, E::BeginFreeing, S::Freeing, K, K, K},
    {S::Lost, E::BeginFreeing, S::Freeing, K, K, K},
    {S::Freeing, E::BeginFreeing, S::Freeing, K, K, K},

    {S::Freeing, E::GivenBackAtFree, S::Freeing, Clr, K, K},
};

const DeviceEdge* FindEdge(DeviceState from, DeviceEvent event) {
  for (const DeviceEdge& edge : kEdges)
    if (edge.from == from && edge.event == event) return &edge;
  return nullptr;
}

[[noreturn]] void NoSuchEdge(DeviceState from, DeviceEvent event) {
  fprintf(stderr, "device life: no transition for %s in state %s; it is taken from:", DeviceEventName(event),
          DeviceStateName(from));
  for (const DeviceEdge& edge : kEdges)
    if (edge.event == event) fprintf(stderr, " %s", DeviceStateName(edge.from));
  fprintf(stderr, "\n");
  fflush(stderr);
  abort();
}

void Apply(std::atomic<uint32_t>& flag, FlagChange change) {
  if (change != FlagChange::Keep) flag = change == FlagChange::Set ? 1 : 0;
}

// The state and its flags: written only by Take, under the life lock, which
// is held for nothing else (no other lock is taken under it, nobody is
// called); read anywhere without it.
class DeviceLife {
 public:
  // The state the event met, and whether the table had an edge for it.
  struct Taken {
    DeviceState from;
    bool taken;
  };

  Taken Take(DeviceEvent event) {
    std::lock_guard<RankedMutex> guard(lock_);
    DeviceState from = State();
    const DeviceEdge* edge = FindEdge(from, event);
    if (!edge) {
#ifdef ZEL_LOCK_ORDER_CHECK
      NoSuchEdge(from, event);
#else
      return {from, false};
#endif
    }
    Apply(open_, edge->open);
    Apply(closePending_, edge->closePending);
    Apply(openSucceeded_, edge->openSucceeded);
    state_ = static_cast<uint32_t>(edge->to);
    return {from, true};
  }

  DeviceState State() const { return static_cast<DeviceState>(state_.load()); }
  bool Open() const { return open_ != 0; }
  bool ClosePending() const { return closePending_ != 0; }
  bool OpenSucceeded() const { return openSucceeded_ != 0; }

 private:
  RankedMutex lock_{LockRank::Life, "device life"};
  std::atomic<uint32_t> state_{static_cast<uint32_t>(DeviceState::Closed)};
  std::atomic<uint32_t> open_{0};
  std::atomic<uint32_t> closePending_{0};
  std::atomic<uint32_t> openSucceeded_{0};
};

DeviceLife life;

}  // namespace

DeviceState CurrentDeviceState() { return life.State(); }
bool DeviceIsOpen() { return life.Open(); }
bool DeviceClosePending() { return life.ClosePending(); }
bool DeviceOpenSucceeded() { return life.OpenSucceeded(); }

void DeviceLoaded() { life.Take(E::Loaded); }

bool DeviceBeginOpening() {
  DeviceLife::Taken t = life.Take(E::BeginOpening);
  return t.taken && (t.from == S::Closed || t.from == S::Lost);
}

void DeviceOpened() { life.Take(E::Opened); }

void DeviceOpenFailed() { life.Take(E::OpenFailed); }

CloseStart DeviceBeginClosing(uint32_t uDeviceType) {
  // Under the write lock: the type is the open's, fixed while the device is open.
  if (zelRemoteInstance.uDeviceType != uDeviceType) return CloseStart::NotOpen;
  DeviceLife::Taken t = life.Take(E::BeginClosing);
  if (!t.taken) return CloseStart::NotOpen;
  if (t.from == S::Open) return CloseStart::Closing;
  if (t.from == S::Lost) return CloseStart::AlreadyEnded;
  return CloseStart::NotOpen;
}

bool DeviceAcceptsBuffers(uint32_t uDeviceType) {
  return life.State() == DeviceState::Open && zelRemoteInstance.uDeviceType == uDeviceType;
}

void DeviceAskReceiverToEnd() { life.Take(E::AskReceiverToEnd); }

bool DeviceLost() {
  DeviceLife::Taken t = life.Take(E::Lost);
  return t.taken && t.from == S::Open;
}

void DeviceReceiverEnded() { life.Take(E::ReceiverEnded); }

DeviceState DeviceBeginFreeing() { return life.Take(E::BeginFreeing).from; }

void DeviceGivenBackAtFree() { life.Take(E::GivenBackAtFree); }

bool DeviceIsFreeing() { return life.State() == DeviceState::Freeing; }

const DeviceEdge* DeviceEdges(size_t& count) {
  count = std::size(kEdges);
  return kEdges;
}

const char* DeviceStateName(DeviceState state) {
  switch (state) {
    case S::Closed:
      return "Closed";
    case S::Opening:
      return "Opening";
    case S::Open:
      return "Open";
    case S::Closing:
      return "Closing";
    case S::Lost:
      return "Lost";
    case S::Freeing:
      return "Freeing";
  }
  return "?";
}

const char* DeviceEventName(DeviceEvent event) {
  switch (event) {
    case E::Loaded:
      return "DeviceLoaded";
    case E::BeginOpening:
      return "DeviceBeginOpening";
    case E::Opened:
      return "DeviceOpened";
    case E::OpenFailed:
      return "DeviceOpenFailed";
    case E::BeginClosing:
      return "DeviceBeginClosing";
    case E::AskReceiverToEnd:
      return "DeviceAskReceiverToEnd";
    case E::Lost:
      return "DeviceLost";
    case E::ReceiverEnded:
      return "DeviceReceiverEnded";
    case E::BeginFreeing:
      return "DeviceBeginFreeing";
    case E::GivenBackAtFree:
      return "DeviceGivenBackAtFree";
  }
  return "?";
}
