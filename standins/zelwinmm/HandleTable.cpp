#include "HandleTable.h"

namespace {

class Exclusive {
 public:
  explicit Exclusive(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~Exclusive() { ReleaseSRWLockExclusive(lock_); }
  Exclusive(const Exclusive&) = delete;
  Exclusive& operator=(const Exclusive&) = delete;

 private:
  SRWLOCK* lock_;
};

}  // namespace

HANDLE HandleTable::NewHandle() {
  Exclusive hold(&lock_);
  return reinterpret_cast<HANDLE>(++lastHandle_);
}

void HandleTable::Insert(HANDLE handle, const OpenWave& entry) {
  Exclusive hold(&lock_);
  open_[reinterpret_cast<uintptr_t>(handle)] = entry;
}

bool HandleTable::Find(HANDLE handle, WaveDirection direction, OpenWave* entry) {
  Exclusive hold(&lock_);
  auto found = open_.find(reinterpret_cast<uintptr_t>(handle));
  if (found == open_.end() || found->second.direction != direction) return false;
  *entry = found->second;
  return true;
}

void HandleTable::Remove(HANDLE handle) {
  Exclusive hold(&lock_);
  open_.erase(reinterpret_cast<uintptr_t>(handle));
}

HandleTable& HandleTable::Instance() {
  static HandleTable table;
  return table;
}
