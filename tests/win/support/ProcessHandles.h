// The number of handles this process has open. GetProcessHandleCount answers
// 0 under Wine, so the system's handle table is counted instead.
#pragma once

#include <map>

// byType, when given, gets the count of each object type index of the
// table (which kinds of handles there are, to tell a growing kind).
unsigned long OpenHandleCount(std::map<unsigned, unsigned long>* byType = nullptr);
