// The handles this process has open. GetProcessHandleCount answers 0 under
// Wine, so the system's handle table is read instead.
#pragma once

#include <map>
#include <vector>

struct OpenHandle {
  unsigned value;       // the handle's value in this process
  unsigned objectType;  // the table's object type index (under Wine 8: events 8, semaphores 10, threads 6)
};

// Every handle of this process, in the table's order.
std::vector<OpenHandle> OpenHandles();

// The number of them; byType, when given, gets the count of each object type
// index (which kinds of handles there are, to tell a growing kind).
unsigned long OpenHandleCount(std::map<unsigned, unsigned long>* byType = nullptr);
