// The header bookkeeping that the plug-in leaves to its host: the host owns
// every WAVEHDR with its data, marks it prepared and in the queue when it
// hands it over, and done when it comes back, and checks that each header
// handed over comes back exactly once and in the order it was queued.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "SrwLock.h"
#include "WaveMessages.h"

enum class ReturnVerdict {
  First,      // was queued, back for the first time since
  Duplicate,  // one of ours, but not queued at the time
  Unknown,    // not a header of this host
};

const char* VerdictName(ReturnVerdict verdict);

struct HeaderReturn {
  ReturnVerdict verdict = ReturnVerdict::Unknown;
  int id = 0;               // 0 for an unknown header
  bool inOrder = false;     // the oldest queued header of its direction
  DWORD flags = 0;          // dwFlags as the plug-in left them
  DWORD bytesRecorded = 0;  // dwBytesRecorded as the plug-in left it
};

struct BookTotals {
  unsigned handedOver = 0;    // times a header was queued
  unsigned returnedOnce = 0;  // returns that matched a queued header
  unsigned duplicates = 0;
  unsigned unknown = 0;
  unsigned outOfOrder = 0;
  unsigned outstanding = 0;  // queued and not back yet
};

class HeaderBook {
 public:
  // A new header of `bytes` bytes of zeroed data; its id (from 1), also
  // stored in dwUser.
  int Create(Direction direction, DWORD bytes);
  // Null for an unknown id.
  WAVEHDR* Header(int id);
  bool DirectionOf(int id, Direction* direction);
  // Replaces the header's data (and dwBufferLength) while it is not queued.
  bool SetData(int id, const void* data, DWORD bytes);

  // Sets WHDR_PREPARED | WHDR_INQUEUE, clears WHDR_DONE and dwBytesRecorded.
  // False when the header is unknown or still queued.
  bool MarkQueued(int id);
  // The plug-in refused the header without handing it back: it is no longer
  // queued. No effect when it has come back already.
  void Withdraw(int id);

  // Called for each WOM_DONE / WIM_DATA: judges the header and marks it done.
  HeaderReturn NoteReturned(Direction direction, const WAVEHDR* header);
  // For callbacks that only signal an event: every queued header of the
  // direction up to the newest one whose flags or recorded bytes changed
  // since it was queued is taken as returned, in queue order.
  std::vector<HeaderReturn> NoteChangedHeaders(Direction direction);

  std::vector<int> Outstanding(Direction direction);
  BookTotals Totals();

 private:
  struct Entry {
    int id = 0;
    Direction direction = Direction::In;
    WAVEHDR header{};
    std::vector<char> data;
    bool queued = false;
    DWORD queuedFlags = 0;
  };
  Entry* FindLocked(int id);
  HeaderReturn ReturnLocked(Entry& entry, Direction direction);

  SrwLock mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::deque<int> queue_[2];
  BookTotals totals_;
};
