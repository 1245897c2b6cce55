#include "RemoteInstance.h"

#include <stdlib.h>

#include <mutex>

#include "LockOrder.h"
#include "ReplyExchange.h"

ZELREMOTEINSTANCE zelRemoteInstance;
uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];

namespace {
RECORDEDDATAELEMENT* pRecordedDataList;
// What the elements of pRecordedDataList hold (dwHeld added up).
uint64_t recordedDataListBytes;
std::atomic<uint32_t> recordedDrops[static_cast<size_t>(RecordedDrop::kCount)];
}  // namespace

namespace {

// Guards pWavHdrList and every element behind it; only the functions of this
// file take it, and none of them calls out while it is held except to the
// walk an enqueue was given.
RankedMutex wavHdrListLock(LockRank::HeaderList, "queued headers");

using WavHdrListGuard = std::lock_guard<RankedMutex>;

// Elements of headers that came off, kept for the next headers so that a
// buffer going round allocates nothing; guarded by wavHdrListLock.
WAVHDRLISTELEMENT* spareElements;
unsigned spareCount;
// Bounds the memory kept after a burst: if 40 headers come off with no spares kept, 32 elements
// stay and 8 are freed.
constexpr unsigned kMostSpareElements = 32;

// Under wavHdrListLock.
WAVHDRLISTELEMENT* NewElement() {
  WAVHDRLISTELEMENT* element = spareElements;
  if (!element) return static_cast<WAVHDRLISTELEMENT*>(calloc(1, sizeof(WAVHDRLISTELEMENT)));
  spareElements = element->pNext;
  --spareCount;
  // The element becomes the new tail, so its link into the spare list must be cut, or the queue
  // would run on into the spares.
  element->pNext = nullptr;
  return element;
}

// Under wavHdrListLock.
void RetireElement(WAVHDRLISTELEMENT* element) {
  if (spareCount >= kMostSpareElements) {
    free(element);
    return;
  }
  element->pOriginalWavHdr = nullptr;
  element->pNext = spareElements;
  spareElements = element;
  ++spareCount;
}

void FreeSpareElements() {
  WavHdrListGuard guard(wavHdrListLock);
  while (WAVHDRLISTELEMENT* element = spareElements) {
    spareElements = element->pNext;
    free(element);
  }
  spareCount = 0;
}

}  // namespace

bool EnqueueWavHdr(ZELWAVEHDR* header, WavHdrListWalk* walk) {
  WavHdrListGuard guard(wavHdrListLock);
  // Obtained before the walk starts, so a failed allocation leaves both the queue and the walk
  // untouched.
  WAVHDRLISTELEMENT* element = NewElement();
  if (!element) return false;
  element->pOriginalWavHdr = header;
  if (walk) walk->Walking();
  // tail points at the link to fill, not at an element, so an empty queue needs no case of its
  // own: the head is then the link written.
  WAVHDRLISTELEMENT** tail = &zelRemoteInstance.pWavHdrList;
  for (; *tail; tail = &(*tail)->pNext)
    if (walk) walk->Passed((*tail)->pOriginalWavHdr);
  *tail = element;
  return true;
}

void MarkHeaderQueued(ZELWAVEHDR* header) {
  header->dwFlags = (header->dwFlags | kWaveHeaderInQueue) & ~kWaveHeaderDone;
}

void MarkHeaderReturned(ZELWAVEHDR* header, uint32_t flags) {
  constexpr uint32_t kOwned = kWaveHeaderDone | kWaveHeaderPrepared | kWaveHeaderInQueue;
  // What was written into the header before is seen by a thread that sees
  // WHDR_DONE.
  std::atomic_thread_fence(std::memory_order_release);
  header->dwFlags = (flags & ~kOwned) | (header->dwFlags & kWaveHeaderPrepared) | kWaveHeaderDone;
}

bool IsWavHdrQueued(const ZELWAVEHDR* header) {
  WavHdrListGuard guard(wavHdrListLock);
  for (const WAVHDRLISTELEMENT* e = zelRemoteInstance.pWavHdrList; e; e = e->pNext)
    if (e->pOriginalWavHdr == header) return true;
  return false;
}

bool RemoveWavHdr(const ZELWAVEHDR* header) {
  WavHdrListGuard guard(wavHdrListLock);
  for (WAVHDRLISTELEMENT** link = &zelRemoteInstance.pWavHdrList; *link; link = &(*link)->pNext) {
    // Only the first match from the head comes off; a header queued twice stays queued once.
    if ((*link)->pOriginalWavHdr != header) continue;
    WAVHDRLISTELEMENT* removed = *link;
    *link = removed->pNext;
    RetireElement(removed);
    return true;
  }
  return false;
}

ZELWAVEHDR* PopOldestWavHdr() {
  WavHdrListGuard guard(wavHdrListLock);
  WAVHDRLISTELEMENT* oldest = zelRemoteInstance.pWavHdrList;
  if (!oldest) return nullptr;
  zelRemoteInstance.pWavHdrList = oldest->pNext;
  ZELWAVEHDR* header = oldest->pOriginalWavHdr;
  RetireElement(oldest);
  return header;
}

WavHdrListSnapshot SnapshotWavHdrList() {
  WavHdrListSnapshot snapshot;
  WavHdrListGuard guard(wavHdrListLock);
  // `half` trails at half the walk's distance from the head: in a list that
  // comes round, the walk meets it within two rounds.
  const WAVHDRLISTELEMENT* half = zelRemoteInstance.pWavHdrList;
  size_t index = 0;
  // For A, B, C with C linking back to B: at index 2 the walk is at C and half moves to B; at
  // index 3 the walk is at B again and meets half, so the snapshot holds A, B, C and bCycle is
  // set. Index 0 is not compared, because both start at the head.
  for (const WAVHDRLISTELEMENT* e = zelRemoteInstance.pWavHdrList; e; e = e->pNext, ++index) {
    if (index > 0) {
      if (index % 2 == 0) half = half->pNext;
      if (e == half) {
        snapshot.bCycle = true;
        break;
      }
    }
    snapshot.headers.push_back(e->pOriginalWavHdr);
  }
  return snapshot;
}

QueuedBufferLengths LengthsOfQueuedBuffers() {
  QueuedBufferLengths lengths;
  WavHdrListGuard guard(wavHdrListLock);
  for (const WAVHDRLISTELEMENT* e = zelRemoteInstance.pWavHdrList; e; e = e->pNext) {
    uint32_t length = e->pOriginalWavHdr->dwBufferLength;
    lengths.total += length;
    if (length > lengths.largest) lengths.largest = length;
  }
  return lengths;
}

void AppendRecordedData(RECORDEDDATAELEMENT* element, uint32_t dataBytes) {
  RECORDEDDATAELEMENT** tail = &pRecordedDataList;
  while (*tail) tail = &(*tail)->pNext;
  element->pNext = nullptr;
  element->dwHeld = static_cast<uint32_t>(sizeof(RECORDEDDATAELEMENT)) + dataBytes;
  recordedDataListBytes += element->dwHeld;
  *tail = element;
}

bool HasRecordedData() { return pRecordedDataList != nullptr; }

uint64_t RecordedDataListBytes() { return recordedDataListBytes; }

const RECORDEDDATAELEMENT* PeekRecordedData() { return pRecordedDataList; }

RECORDEDDATAELEMENT* TakeOldestRecordedData() {
  RECORDEDDATAELEMENT* oldest = pRecordedDataList;
  if (oldest) {
    pRecordedDataList = oldest->pNext;
    recordedDataListBytes -= oldest->dwHeld;
  }
  return oldest;
}

void FreePendingBlock() {
  free(zelRemoteInstance.pDataBuffer);
  zelRemoteInstance.pDataBuffer = nullptr;
  zelRemoteInstance.dwDataBufferSize = 0;
  zelRemoteInstance.dwDataBufferReceived = 0;
}

void CountRecordedDrop(RecordedDrop why) { recordedDrops[static_cast<size_t>(why)]++; }

uint32_t RecordedDropCount(RecordedDrop why) { return recordedDrops[static_cast<size_t>(why)]; }

void FreeRecordedDataElement(RECORDEDDATAELEMENT* element) {
  if (!element) return;
  // Both parts go to free(), so they must come from malloc or calloc; the null pData of a short
  // completion is harmless.
  free(element->pData);
  free(element);
}

void DiscardQueuedState() {
  while (PopOldestWavHdr()) {
  }
  FreeSpareElements();
  while (RECORDEDDATAELEMENT* element = TakeOldestRecordedData()) FreeRecordedDataElement(element);
  FreePendingBlock();
  for (auto& count : recordedDrops) count = 0;
}

void ClearRemoteInstance() {
  ReplyExchange::Instance().Reset();
  ZELREMOTEINSTANCE& r = zelRemoteInstance;
  r.dwCallback = 0;
  r.dwFlags = 0;
  r.hWave = nullptr;
  r.uDeviceType = 0;
  r.dwInstance = 0;
  r.hRemoteSrvThread = nullptr;
  r.ReadSemaphore = nullptr;
  r.GetMsgEvent = nullptr;
  r.ChannelSemaphore = nullptr;
  r.dwPosition = 0;
  r.pDataBuffer = nullptr;
  r.wCurrentPeak = 0;
  r.wCurrentSignal = 0;
  r.dwSpeed = 0;
  r.dwTone = 0;
  r.dwWaveOutDevs = 0;
  r.dwWaveInDevs = 0;
  r.dwVorLevel = 0;
  r.dwEosLevel = 0;
  r.dwEosTime = 0;
  {
    WavHdrListGuard guard(wavHdrListLock);
    r.pWavHdrList = nullptr;
  }
  r.dwDataBufferSize = 0;
  r.dwDataBufferReceived = 0;
  r.dwBlockAlign = 0;
  r.dwRemoteSrvThreadId = 0;
}
