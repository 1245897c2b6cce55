// Callbacks handed from the plug-in's threads to the host's main thread.
#pragma once

#include <windows.h>

#include <deque>

#include "HostDevice.h"
#include "SrwLock.h"

class CallbackQueue {
 public:
  void Push(const CallbackReport& report);
  // The oldest callback, waiting up to timeoutMs; false when none came.
  bool Pop(DWORD timeoutMs, CallbackReport* report);
  // The oldest callback with that message (others stay), waiting up to
  // timeoutMs for one to come.
  bool Take(UINT message, DWORD timeoutMs, CallbackReport* report);
  // No callback waits to be taken.
  bool Empty();

 private:
  SrwLock mutex_;
  SrwCondition arrived_;
  std::deque<CallbackReport> reports_;
};
