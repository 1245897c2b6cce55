// zelRemoteInstance: everything the driver knows about the one remote device,
// with its companions (receive buffer, queued headers, recorded blocks).
//
// No Windows header here: the receive path that works on the record also
// builds natively. Handles are kept as void*, the application's wave headers
// through ZELWAVEHDR, which has the layout of the WAVEHDR of the process the
// driver runs in (x64 or x86).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "DriverContract.h"

// The application's WAVEHDR: its pointers and pointer-sized words are the
// process's own, so 48 bytes in a 64-bit process and 32 in a 32-bit one.
// The driver reads and writes dwBufferLength, dwBytesRecorded and dwFlags
// (the 32-bit members) and follows lpData; the wire carries none of the
// pointer-sized members (WAVEHDR32).
struct ZELWAVEHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  ZELWAVEHDR* lpNext;
  uintptr_t reserved;
};
constexpr bool kZelPointers64 = sizeof(void*) == 8;
static_assert(sizeof(ZELWAVEHDR) == (kZelPointers64 ? 48 : 32), "a wave header is 48 bytes on x64, 32 on x86");
static_assert(offsetof(ZELWAVEHDR, dwBufferLength) == (kZelPointers64 ? 8 : 4), "dwBufferLength behind lpData");
static_assert(offsetof(ZELWAVEHDR, dwBytesRecorded) == (kZelPointers64 ? 12 : 8), "dwBytesRecorded behind it");
static_assert(offsetof(ZELWAVEHDR, dwFlags) == (kZelPointers64 ? 24 : 16), "dwFlags behind dwUser");
static_assert(offsetof(ZELWAVEHDR, dwLoops) == (kZelPointers64 ? 28 : 20), "dwLoops behind dwFlags");

// The header flags the driver owns, as a wave driver does: WHDR_INQUEUE from
// the hand-in to the return, WHDR_DONE from the return to the next hand-in,
// both set before the application hears of it (an application that waits on
// an event finds its buffers by WHDR_DONE). WHDR_PREPARED belongs to the
// application and winmm, which prepare the headers: the driver never changes
// it, whatever flags the client reports.
constexpr uint32_t kWaveHeaderDone = 0x00000001u;      // WHDR_DONE
constexpr uint32_t kWaveHeaderPrepared = 0x00000002u;  // WHDR_PREPARED
constexpr uint32_t kWaveHeaderInQueue = 0x00000010u;   // WHDR_INQUEUE

// A header handed in: queued, not done.
void MarkHeaderQueued(ZELWAVEHDR* header);
// A header handed back: its flags become `flags` (what the client reported,
// or what a flush reports), with the bits the driver and the application own
// set as a returned header has them.
void MarkHeaderReturned(ZELWAVEHDR* header, uint32_t flags);

// An application header handed to the driver and not yet returned.
struct WAVHDRLISTELEMENT {
  ZELWAVEHDR* pOriginalWavHdr;
  WAVHDRLISTELEMENT* pNext;
};

// A completed recorded block (or short completion) waiting for a record
// buffer, with what the client reported in the block's last chunk (or in the
// short completion).
struct RECORDEDDATAELEMENT {
  uint32_t bShort;           // a short completion: no data, the position stays
  uint32_t dwFlags;          // the client's flags for the buffer
  uint32_t dwBytesRecorded;  // the short completion's count (a block's is dwSize)
  uint16_t wPeak;
  uint16_t wSignal;
  uint32_t dwPosition;  // a block's position
  uint8_t* pData;       // a block's recorded bytes; null for a short completion
  uint32_t dwSize;      // bytes in pData
  uint32_t dwHeld;      // bytes the element holds, itself included (set by AppendRecordedData)
  RECORDEDDATAELEMENT* pNext;
};

// Who owns what, and what guards it (docs/threads.md has the whole picture):
// - the device's state and its flags are not here: DeviceLife.h keeps them
//   and answers for them.
// - dwRemoteSrvThreadId: the receiver thread, at its start and its end.
// - GetMsgEvent: only the receiver thread sets it. Its waiters (a query, the
//   close) wait one at a time, under the exchange lock; a query clears it
//   before it sends, so a set left from an earlier exchange cannot end its
//   wait before an answer has come.
// - dwCallback, dwFlags, hWave, dwInstance, uDeviceType, dwBlockAlign: written
//   by the open, under the exchange lock, before it starts the receiver thread
//   and takes the Opened transition (release); read by every callback site,
//   which reads them only while the device is open (DeviceOpenSucceeded())
//   or on the receiver thread that the open started afterwards.
// - hRemoteSrvThread: the open, the close and the free, under the exchange
//   lock (the free runs when no application thread is inside the driver).
// - dwPosition, wCurrentPeak, wCurrentSignal and the value fields dwSpeed to
//   dwEosTime: single words written by the receiver thread and by application
//   threads (reset, open, synchronous query replies); atomic.
// - pWavHdrList and the elements behind it: only the queue functions below,
//   each under the list's own lock (private to the record), from application
//   threads (enqueue, removal of a header whose message never left, the
//   flushes) and the receiver thread (removal at the head); the load's clear
//   too. No caller holds that lock, and nobody is called back under it.
// - g_byRemoteRecvBuffer: whoever holds ReadSemaphore (the receiver thread for
//   its whole life, or a synchronous reply read while none runs).
// - pDataBuffer, dwDataBufferSize, dwDataBufferReceived, the recorded-data
//   list and its drop counts: the receiver thread only, through the functions
//   below (and the open or the free, when no receiver thread runs); the
//   counts are atomic, for whoever looks at them.
// - ReadSemaphore, GetMsgEvent, ChannelSemaphore: created by the load, closed
//   by the free.
struct ZELREMOTEINSTANCE {
  uintptr_t dwCallback;
  uint32_t dwFlags;
  void* hWave;
  uint32_t uDeviceType;
  uintptr_t dwInstance;
  void* hRemoteSrvThread;
  void* ReadSemaphore;
  void* GetMsgEvent;
  void* ChannelSemaphore;
  std::atomic<uint32_t> dwPosition;
  uint8_t* pDataBuffer;
  std::atomic<uint16_t> wCurrentPeak;
  std::atomic<uint16_t> wCurrentSignal;
  std::atomic<uint32_t> dwSpeed;
  std::atomic<uint32_t> dwTone;
  std::atomic<uint32_t> dwWaveOutDevs;
  std::atomic<uint32_t> dwWaveInDevs;
  std::atomic<uint32_t> dwVorLevel;
  std::atomic<uint32_t> dwEosLevel;
  std::atomic<uint32_t> dwEosTime;
  WAVHDRLISTELEMENT* pWavHdrList;
  // Size of the block pDataBuffer was allocated for.
  uint32_t dwDataBufferSize;
  // Bytes of that block received so far, from its start: where its next
  // chunk must continue.
  uint32_t dwDataBufferReceived;
  // Bytes per sample frame of the open format (the client's nBlockAlign).
  uint32_t dwBlockAlign;
  std::atomic<uint32_t> dwRemoteSrvThreadId;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "the record's flags are plain aligned words");

extern ZELREMOTEINSTANCE zelRemoteInstance;
extern uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];

// The queued-header list is shared by the application threads and the
// receiver thread. Each function below takes the list's lock and gives it back
// before it returns, so no element is unlinked twice and no caller can hold it
// while the application is called back. Elements are the record's: it
// allocates them on an enqueue and frees them when it unlinks them.

// What an enqueue shows of the headers already queued while it walks to the
// tail: Walking() once, then Passed() for each queued header, oldest first.
// Both run under the list's lock: they may log what they see, and must neither
// call the application nor any function of the list.
class WavHdrListWalk {
 public:
  virtual void Walking() = 0;
  virtual void Passed(const ZELWAVEHDR* queued) = 0;

 protected:
  ~WavHdrListWalk() = default;
};

// Queues the header at the tail, showing the walk the headers it passes.
// False when no element can be had: nothing is queued then, and the walk is
// not shown anything.
bool EnqueueWavHdr(ZELWAVEHDR* header, WavHdrListWalk* walk = nullptr);
// Takes the header off the list wherever it stands; false when it is not
// queued.
bool RemoveWavHdr(const ZELWAVEHDR* header);
// Whether the header is queued now (the application handed it in and has not
// had it back).
bool IsWavHdrQueued(const ZELWAVEHDR* header);
// Unlinks the oldest queued header and returns it; null when none is queued.
ZELWAVEHDR* PopOldestWavHdr();

// A read-only view of the queue, oldest first, as it stood at one moment. A
// list that comes round to an element already passed (a cycle, which nothing
// here makes) is cut there and bCycle is set, so that whoever checks the
// queue learns of it instead of walking for ever.
struct WavHdrListSnapshot {
  std::vector<ZELWAVEHDR*> headers;
  bool bCycle = false;
};
WavHdrListSnapshot SnapshotWavHdrList();

// Frees every queued element and every waiting recorded block without
// returning anything (a new open starts with empty lists, and no drops
// counted). The headers are
// taken off one at a time, as every flush does.
void DiscardQueuedState();

// Of the queued headers: their buffers' lengths added up, and the longest.
struct QueuedBufferLengths {
  uint64_t total = 0;
  uint32_t largest = 0;
};
QueuedBufferLengths LengthsOfQueuedBuffers();

// The recorded-data list: completed blocks waiting for a record buffer,
// oldest first. The receiver thread appends and takes them; the element
// taken is the caller's, to free with FreeRecordedDataElement.
// dataBytes: the size of the element's pData allocation (0 for none).
void AppendRecordedData(RECORDEDDATAELEMENT* element, uint32_t dataBytes);
bool HasRecordedData();
// What the waiting elements hold, their data and themselves.
uint64_t RecordedDataListBytes();
// The oldest waiting block, left in the list (for checks of the list).
const RECORDEDDATAELEMENT* PeekRecordedData();
RECORDEDDATAELEMENT* TakeOldestRecordedData();
void FreeRecordedDataElement(RECORDEDDATAELEMENT* element);

// Frees the recorded block being received, if any.
void FreePendingBlock();

// Recorded data the receive path dropped since the open, by reason: sent
// while no record device is open, chunks that do not continue their block
// where it stands, and blocks that would take the driver's memory beyond
// what the application's queued buffers can take (RecordedDataBound).
enum class RecordedDrop { NoRecordDevice, OutOfSequence, OverBound, kCount };
void CountRecordedDrop(RecordedDrop why);
uint32_t RecordedDropCount(RecordedDrop why);

// Sets every field of the record to zero (the load does this before it
// creates the synchronisation objects).
void ClearRemoteInstance();
