// The device's life is its table: every edge, taken from its state through
// the transitions the driver calls, lands where the table says with the flags
// it says; an event in a state the table has no edge for ends the process
// (ZEL_LOCK_ORDER_CHECK); docs/threads.md lists the same edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "DeviceLife.h"
#include "RemoteInstance.h"

namespace {

constexpr uint32_t kType = 2;
constexpr uint32_t kOtherType = 1;

// The device brought to a state the way the driver brings it there.
void Enter(DeviceState state) {
  zelRemoteInstance.uDeviceType = kType;
  // Enter runs over and over on one process-wide device, so this has to lead back to Closed from
  // whatever state the previous edge or test left behind.
  DeviceLoaded();
  switch (state) {
    case DeviceState::Closed:
      return;
    case DeviceState::Freeing:
      DeviceBeginFreeing();
      return;
    default:
      break;
  }
  // The remaining states share one path and leave it at different points: Lost, for example, is
  // reached by loaded, begin opening, opened, lost.
  DeviceBeginOpening();
  if (state == DeviceState::Opening) return;
  DeviceOpened();
  // The type must match the uDeviceType set above; a close of another type is answered NotOpen and
  // would leave the device Open.
  if (state == DeviceState::Closing) DeviceBeginClosing(kType);
  if (state == DeviceState::Lost) DeviceLost();
}

struct Flags {
  bool open;
  bool closePending;
  bool openSucceeded;
};

Flags Now() { return {DeviceIsOpen(), DeviceClosePending(), DeviceOpenSucceeded()}; }

// The flag value an edge should leave: Keep gives the value from before, Set gives true and Clear
// gives false.
bool After(bool before, FlagChange change) { return change == FlagChange::Keep ? before : change == FlagChange::Set; }

// Takes the event and checks what the transition answers its caller.
void TakeAndCheckAnswer(const DeviceEdge& e) {
  bool fromOpen = e.from == DeviceState::Open;
  switch (e.event) {
    case DeviceEvent::Loaded:
      DeviceLoaded();
      break;
    case DeviceEvent::BeginOpening:
      // An edge for this event may also end in a state other than Opening; the call must then
      // return false.
      EXPECT_EQ(e.to == DeviceState::Opening, DeviceBeginOpening()) << "the open goes on only when claimed";
      break;
    case DeviceEvent::Opened:
      DeviceOpened();
      break;
    case DeviceEvent::OpenFailed:
      DeviceOpenFailed();
      break;
    case DeviceEvent::BeginClosing: {
      // The answer depends on the state left: Open gives Closing, Lost gives AlreadyEnded, and
      // every other state gives NotOpen.
      CloseStart expected = fromOpen                      ? CloseStart::Closing
                            : e.from == DeviceState::Lost ? CloseStart::AlreadyEnded
                                                          : CloseStart::NotOpen;
      EXPECT_EQ(expected, DeviceBeginClosing(kType));
      break;
    }
    case DeviceEvent::AskReceiverToEnd:
      DeviceAskReceiverToEnd();
      break;
    case DeviceEvent::Lost:
      EXPECT_EQ(fromOpen, DeviceLost()) << "only the one that took the device from Open flushes";
      break;
    case DeviceEvent::ReceiverEnded:
      DeviceReceiverEnded();
      break;
    case DeviceEvent::BeginFreeing:
      // The call returns the state the device was in before it began freeing, not the new one.
      EXPECT_EQ(e.from, DeviceBeginFreeing());
      break;
    case DeviceEvent::GivenBackAtFree:
      DeviceGivenBackAtFree();
      break;
  }
}

std::vector<DeviceEdge> Edges() {
  size_t count = 0;
  const DeviceEdge* edges = DeviceEdges(count);
  return {edges, edges + count};
}

// Both lists are kept by hand. The death test walks their product, so a state or event missing
// here is never tried without an edge.
constexpr DeviceState kStates[] = {DeviceState::Closed,  DeviceState::Opening, DeviceState::Open,
                                   DeviceState::Closing, DeviceState::Lost,    DeviceState::Freeing};
constexpr DeviceEvent kEvents[] = {
    DeviceEvent::Loaded,       DeviceEvent::BeginOpening,     DeviceEvent::Opened, DeviceEvent::OpenFailed,
    DeviceEvent::BeginClosing, DeviceEvent::AskReceiverToEnd, DeviceEvent::Lost,   DeviceEvent::ReceiverEnded,
    DeviceEvent::BeginFreeing, DeviceEvent::GivenBackAtFree};

bool Listed(DeviceState from, DeviceEvent event) {
  for (const DeviceEdge& e : Edges())
    if (e.from == from && e.event == event) return true;
  return false;
}

TEST(DeviceLife, EveryEdgeLandsWhereTheTableSaysWithItsFlags) {
  for (const DeviceEdge& e : Edges()) {
    SCOPED_TRACE(std::string(DeviceEventName(e.event)) + " from " + DeviceStateName(e.from));
    Enter(e.from);
    ASSERT_EQ(e.from, CurrentDeviceState());
    // Read before the event is taken, because a Keep edge is checked against these values.
    Flags before = Now();
    TakeAndCheckAnswer(e);
    EXPECT_EQ(e.to, CurrentDeviceState());
    Flags after = Now();
    EXPECT_EQ(After(before.open, e.open), after.open);
    EXPECT_EQ(After(before.closePending, e.closePending), after.closePending);
    EXPECT_EQ(After(before.openSucceeded, e.openSucceeded), after.openSucceeded);
  }
}

TEST(DeviceLife, EachStateAndEventHasOneEdgeAtMost) {
  std::vector<DeviceEdge> edges = Edges();
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j)
      EXPECT_FALSE(edges[i].from == edges[j].from && edges[i].event == edges[j].event)
          << DeviceEventName(edges[i].event) << " from " << DeviceStateName(edges[i].from);
}

TEST(DeviceLife, ACloseOfTheOtherDeviceTypeChangesNothing) {
  Enter(DeviceState::Open);
  EXPECT_EQ(CloseStart::NotOpen, DeviceBeginClosing(kOtherType));
  EXPECT_EQ(DeviceState::Open, CurrentDeviceState());
  EXPECT_TRUE(DeviceAcceptsBuffers(kType));
  EXPECT_FALSE(DeviceAcceptsBuffers(kOtherType));
}

using DeviceLifeDeathTest = ::testing::Test;

TEST_F(DeviceLifeDeathTest, AnEventWithoutAnEdgeEndsTheProcessNamingStateAndEvent) {
  // The threadsafe style runs each death statement in a freshly started process, so the device of
  // the parent test process is not touched.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int unlisted = 0;
  for (DeviceState from : kStates) {
    for (DeviceEvent event : kEvents) {
      if (Listed(from, event)) continue;
      ++unlisted;
      std::string expected = std::string("device life: no transition for ") + DeviceEventName(event) + " in state " +
                             DeviceStateName(from);
      DeviceEdge taken{from, event, from, FlagChange::Keep, FlagChange::Keep, FlagChange::Keep};
      EXPECT_DEATH(
          {
            Enter(from);
            TakeAndCheckAnswer(taken);
          },
          expected);
    }
  }
  // Without this, a table listing every pair would let the test pass with no death checked.
  EXPECT_GT(unlisted, 0) << "the walk saw no unlisted edge";
}

// The rows of the edge table in docs/threads.md: | `event` | from | to | open | close pending | open succeeded |
std::string FlagText(FlagChange change) {
  switch (change) {
    case FlagChange::Keep:
      return "—";
    case FlagChange::Set:
      return "set";
    case FlagChange::Clear:
      return "cleared";
  }
  return "?";
}

// Builds the row exactly as the page must spell it, spaces and dashes included, since the
// comparison is by whole string.
std::string Row(const DeviceEdge& e) {
  return std::string("| `") + DeviceEventName(e.event) + "` | " + DeviceStateName(e.from) + " | " +
         DeviceStateName(e.to) + " | " + FlagText(e.open) + " | " + FlagText(e.closePending) + " | " +
         FlagText(e.openSucceeded) + " |";
}

TEST(DeviceLife, TheThreadsPageListsTheTableEdgeForEdge) {
  std::ifstream page(ZEL_THREADS_DOC);
  ASSERT_TRUE(page.good()) << ZEL_THREADS_DOC;
  // A row counts when it starts with a backquoted name beginning with Device and has seven bars,
  // the borders of six cells. Other tables and prose on the page are passed over.
  std::vector<std::string> listed;
  for (std::string line; std::getline(page, line);)
    if (line.rfind("| `Device", 0) == 0 && std::count(line.begin(), line.end(), '|') == 7) listed.push_back(line);
  std::vector<std::string> table;
  for (const DeviceEdge& e : Edges()) table.push_back(Row(e));
  // Compares order as well as content, so the page must list its rows in the order of the table in
  // the code.
  EXPECT_EQ(table, listed);
}

}  // namespace
