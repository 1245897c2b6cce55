/*
 * Keeps account of wave headers handed to a device: each entry owns its WAVEHDR and buffer, and a
 * queue of ids per direction records what is still out. A header is created, filled and marked
 * queued, then withdrawn or returned, and a return is judged against that queue. The mutex guards
 * entries, queues and totals, and the Locked helpers expect it to be held. These steps keep
 * handedOver equal to returnedOnce plus the ids still queued.
 */
#include "HeaderBook.h"

#include <algorithm>
#include <cstring>

namespace {

int QueueIndex(Direction direction) { return direction == Direction::In ? 0 : 1; }

}  // namespace

const char* VerdictName(ReturnVerdict verdict) {
  switch (verdict) {
    case ReturnVerdict::First:
      return "first";
    case ReturnVerdict::Duplicate:
      return "duplicate";
    case ReturnVerdict::Unknown:
      return "unknown";
  }
  return "unknown";
}

int HeaderBook::Create(Direction direction, DWORD bytes) {
  std::lock_guard<SrwLock> lock(mutex_);
  // Allocated singly so that a header's address stays put when entries_ grows; returns are matched
  // by that address.
  auto entry = std::make_unique<Entry>();
  // The id is the index plus one, so entries must keep their places for FindLocked.
  entry->id = static_cast<int>(entries_.size()) + 1;
  entry->direction = direction;
  entry->data.assign(bytes, 0);
  entry->header.lpData = bytes ? entry->data.data() : nullptr;
  entry->header.dwBufferLength = bytes;
  entry->header.dwUser = static_cast<DWORD_PTR>(entry->id);
  entries_.push_back(std::move(entry));
  return entries_.back()->id;
}

HeaderBook::Entry* HeaderBook::FindLocked(int id) {
  if (id < 1 || id > static_cast<int>(entries_.size())) return nullptr;
  return entries_[id - 1].get();
}

WAVEHDR* HeaderBook::Header(int id) {
  std::lock_guard<SrwLock> lock(mutex_);
  Entry* entry = FindLocked(id);
  return entry ? &entry->header : nullptr;
}

bool HeaderBook::DirectionOf(int id, Direction* direction) {
  std::lock_guard<SrwLock> lock(mutex_);
  Entry* entry = FindLocked(id);
  if (!entry) return false;
  *direction = entry->direction;
  return true;
}

bool HeaderBook::SetData(int id, const void* data, DWORD bytes) {
  std::lock_guard<SrwLock> lock(mutex_);
  Entry* entry = FindLocked(id);
  // Refused while queued, since assign may move the memory the device was given in lpData.
  if (!entry || entry->queued) return false;
  entry->data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
  entry->header.lpData = bytes ? entry->data.data() : nullptr;
  entry->header.dwBufferLength = bytes;
  return true;
}

bool HeaderBook::MarkQueued(int id) {
  std::lock_guard<SrwLock> lock(mutex_);
  Entry* entry = FindLocked(id);
  if (!entry || entry->queued) return false;
  entry->header.dwFlags = (entry->header.dwFlags & ~WHDR_DONE) | WHDR_PREPARED | WHDR_INQUEUE;
  entry->header.dwBytesRecorded = 0;
  // The baseline for NoteChangedHeaders, so it is taken after the flags are set.
  entry->queuedFlags = entry->header.dwFlags;
  entry->queued = true;
  queue_[QueueIndex(entry->direction)].push_back(id);
  ++totals_.handedOver;
  return true;
}

// Takes back a MarkQueued, including its count; WHDR_PREPARED stays set, and an id that is not
// queued is left alone.
void HeaderBook::Withdraw(int id) {
  std::lock_guard<SrwLock> lock(mutex_);
  Entry* entry = FindLocked(id);
  if (!entry || !entry->queued) return;
  entry->queued = false;
  entry->header.dwFlags &= ~WHDR_INQUEUE;
  auto& queue = queue_[QueueIndex(entry->direction)];
  queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
  --totals_.handedOver;
}

HeaderReturn HeaderBook::ReturnLocked(Entry& entry, Direction direction) {
  HeaderReturn result;
  result.id = entry.id;
  // Copied before the flags are rewritten below, so the result shows the header as it came back.
  result.flags = entry.header.dwFlags;
  result.bytesRecorded = entry.header.dwBytesRecorded;
  auto& queue = queue_[QueueIndex(direction)];
  if (!entry.queued || entry.direction != direction) {
    result.verdict = ReturnVerdict::Duplicate;
    ++totals_.duplicates;
    return result;
  }
  result.verdict = ReturnVerdict::First;
  // With 1, 2, 3 queued, a return of 2 is out of order and leaves 1, 3; a return of 1 is then in
  // order.
  result.inOrder = !queue.empty() && queue.front() == entry.id;
  if (!result.inOrder) ++totals_.outOfOrder;
  queue.erase(std::remove(queue.begin(), queue.end(), entry.id), queue.end());
  entry.queued = false;
  entry.header.dwFlags = (entry.header.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE | WHDR_PREPARED;
  ++totals_.returnedOnce;
  return result;
}

HeaderReturn HeaderBook::NoteReturned(Direction direction, const WAVEHDR* header) {
  std::lock_guard<SrwLock> lock(mutex_);
  for (auto& entry : entries_) {
    if (&entry->header == header) return ReturnLocked(*entry, direction);
  }
  // A pointer that is not one of ours is not read: it may point anywhere.
  ++totals_.unknown;
  return HeaderReturn{};
}

// Infers returns from the headers themselves: the last queued one whose flags or byte count
// changed ends the finished run, and those before it count as returned too. With 4, 5, 6 queued
// and only 5 changed, 4 and 5 are returned and 6 stays.
std::vector<HeaderReturn> HeaderBook::NoteChangedHeaders(Direction direction) {
  std::lock_guard<SrwLock> lock(mutex_);
  auto& queue = queue_[QueueIndex(direction)];
  size_t changed = 0;
  for (size_t i = 0; i < queue.size(); ++i) {
    const Entry& entry = *FindLocked(queue[i]);
    if (entry.header.dwFlags != entry.queuedFlags || entry.header.dwBytesRecorded != 0) changed = i + 1;
  }
  std::vector<HeaderReturn> returns;
  while (changed-- > 0) returns.push_back(ReturnLocked(*FindLocked(queue.front()), direction));
  return returns;
}

std::vector<int> HeaderBook::Outstanding(Direction direction) {
  std::lock_guard<SrwLock> lock(mutex_);
  const auto& queue = queue_[QueueIndex(direction)];
  return std::vector<int>(queue.begin(), queue.end());
}

BookTotals HeaderBook::Totals() {
  std::lock_guard<SrwLock> lock(mutex_);
  BookTotals totals = totals_;
  // Counted from both queues at the time of the call and set on the copy only.
  totals.outstanding = static_cast<unsigned>(queue_[0].size() + queue_[1].size());
  return totals;
}
