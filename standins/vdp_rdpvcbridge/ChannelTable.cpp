#include "ChannelTable.h"

#include <cstdint>

namespace {

// Handle layout: bit 30 set, generation in bits 10-29, slot index in bits 0-9.
// The generation changes whenever a slot is closed, so a stale handle never
// matches the slot's next channel.
const unsigned kIndexBits = 10;
const unsigned kSlots = 1u << kIndexBits;
const uintptr_t kGenerationMask = (1u << 20) - 1;
const uintptr_t kHandleTag = 1u << 30;

SRWLOCK g_tableLock = SRWLOCK_INIT;
Channel g_slots[kSlots];

HANDLE MakeHandle(unsigned index, DWORD generation) {
  return reinterpret_cast<HANDLE>(kHandleTag | (static_cast<uintptr_t>(generation) << kIndexBits) | index);
}

// The open slot a handle names, or null; call with the lock held.
Channel* FindOpenSlot(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & ~(kHandleTag | (kGenerationMask << kIndexBits) | (kSlots - 1))) != 0) return nullptr;
  if ((value & kHandleTag) == 0) return nullptr;
  Channel& slot = g_slots[value & (kSlots - 1)];
  DWORD generation = static_cast<DWORD>((value >> kIndexBits) & kGenerationMask);
  if (!slot.inUse || slot.closing.load() || slot.generation != generation) return nullptr;
  return &slot;
}

// Call with the lock held, once the channel is closed and unused.
void FreeSlot(Channel& slot) {
  closesocket(slot.socket);
  slot.socket = INVALID_SOCKET;
  slot.inUse = false;
}

}  // namespace

HANDLE AddChannel(SOCKET socket, ULONG readCap) {
  AcquireSRWLockExclusive(&g_tableLock);
  for (unsigned index = 0; index < kSlots; ++index) {
    Channel& slot = g_slots[index];
    if (slot.inUse) continue;
    slot.generation = (slot.generation + 1) & kGenerationMask;
    if (slot.generation == 0) slot.generation = 1;
    slot.socket = socket;
    slot.readCap = readCap;
    slot.closing = false;
    slot.peerClosed = false;
    slot.users = 0;
    slot.inUse = true;
    HANDLE handle = MakeHandle(index, slot.generation);
    ReleaseSRWLockExclusive(&g_tableLock);
    return handle;
  }
  ReleaseSRWLockExclusive(&g_tableLock);
  closesocket(socket);
  return nullptr;
}

Channel* AcquireChannel(HANDLE handle) {
  AcquireSRWLockExclusive(&g_tableLock);
  Channel* channel = FindOpenSlot(handle);
  if (channel) ++channel->users;
  ReleaseSRWLockExclusive(&g_tableLock);
  return channel;
}

void ReleaseChannel(Channel* channel) {
  AcquireSRWLockExclusive(&g_tableLock);
  if (--channel->users == 0 && channel->closing) FreeSlot(*channel);
  ReleaseSRWLockExclusive(&g_tableLock);
}

bool CloseChannel(HANDLE handle) {
  AcquireSRWLockExclusive(&g_tableLock);
  Channel* channel = FindOpenSlot(handle);
  if (channel) {
    channel->closing = true;
    if (channel->users == 0) {
      FreeSlot(*channel);
    } else {
      // Wakes a thread blocked on the socket at once; it would otherwise
      // notice the close at its next look at the flag.
      shutdown(channel->socket, SD_BOTH);
    }
  }
  ReleaseSRWLockExclusive(&g_tableLock);
  return channel != nullptr;
}
