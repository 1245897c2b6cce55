// What the driver holds of the application's headers: the record's queue,
// oldest first, as the WAVEHDRs the application handed in.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <vector>

#include "RemoteInstance.h"

inline std::vector<WAVEHDR*> QueuedHeaders() {
  WavHdrListSnapshot snapshot = SnapshotWavHdrList();
  EXPECT_FALSE(snapshot.bCycle) << "the queued-header list runs in a cycle";
  std::vector<WAVEHDR*> headers;
  for (ZELWAVEHDR* header : snapshot.headers) headers.push_back(reinterpret_cast<WAVEHDR*>(header));
  return headers;
}
