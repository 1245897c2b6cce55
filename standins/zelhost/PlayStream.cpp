#include "PlayStream.h"

#include <algorithm>

#include "LiveLine.h"

void CountPlayCallback(const CallbackReport& report, HeaderBook& book, PlayStreamCounts& counts,
                       const PlayStreamHooks& hooks, int* backId) {
  *backId = 0;
  auto event = [&hooks](const std::string& text) {
    if (hooks.event) hooks.event(text);
  };
  if (report.message == WOM_DONE) {
    if (report.header.verdict != ReturnVerdict::First) {
      event(std::string("WOM_DONE with a ") + VerdictName(report.header.verdict) + " header");
      return;
    }
    *backId = report.header.id;
    if (report.header.flags & kHeaderReturnedWithError) {
      ++counts.flushed;
      return;
    }
    ++counts.buffersDone;
    counts.played += book.Header(report.header.id)->dwBufferLength;
  } else if (report.message != WOM_OPEN && report.message != WOM_CLOSE) {
    if (report.message == WOM_ERR)
      ++counts.errors;
    else
      ++counts.others;
    event(CallbackName(report.message) + " (param " + std::to_string(report.param1) + ")");
  }
}

bool PlayedWhole(const PlayStreamCounts& counts, size_t bytes) {
  return counts.played >= bytes && counts.flushed == 0 && counts.errors == 0 && !counts.refused && !counts.stalled;
}

PlayStreamCounts StreamPlayback(HeaderBook& book, HostDevice& device, CallbackQueue& callbacks,
                                const std::vector<uint8_t>& data, DWORD bufferBytes, unsigned buffers,
                                DWORD bytesPerSecond, const PlayStreamHooks& hooks) {
  PlayStreamCounts counts;
  auto event = [&hooks](const std::string& text) {
    if (hooks.event) hooks.event(text);
  };
  // Headers back from the plug-in and free for the next piece of the file.
  std::vector<int> idle;
  for (unsigned i = 0; i < buffers; ++i) idle.push_back(book.Create(Direction::Out, 0));
  // A buffer handed back unfinished or an error callback ends the sending:
  // what follows would play with a hole before it.
  auto sending = [&] {
    return counts.sent < data.size() && !counts.refused && counts.flushed == 0 && counts.errors == 0;
  };
  DWORD lastProgress = GetTickCount();
  // Generous: the client plays in real time, possibly slowed down.
  const DWORD stallMs = 10000 + 4 * bufferBytes * 1000 / std::max<DWORD>(1, bytesPerSecond);
  CallbackReport report;
  // Until every header is back and its callback taken: the plug-in's thread
  // books a return and queues its report under the device's delivery lock,
  // so once none is outstanding there, the last report is in the queue.
  while (sending() || !device.OutstandingReported().empty() || !callbacks.Empty()) {
    if (hooks.stop && hooks.stop()) break;
    while (!idle.empty() && sending()) {
      int id = idle.back();
      idle.pop_back();
      DWORD bytes = static_cast<DWORD>(std::min<size_t>(bufferBytes, data.size() - counts.sent));
      book.SetData(id, data.data() + counts.sent, bytes);
      DWORD result = device.Queue(id);
      // A piece the plug-in refuses does not count as sent.
      if (result == MMSYSERR_NOERROR) {
        counts.sent += bytes;
      } else {
        event("WODM_WRITE -> " + std::to_string(result));
        counts.refused = true;
      }
    }
    if (GetTickCount() - lastProgress > stallMs) {
      event("no buffer came back for " + Seconds(stallMs) + ": giving up");
      counts.stalled = true;
      break;
    }
    if (callbacks.Pop(100, &report)) {
      lastProgress = GetTickCount();
      int back = 0;
      CountPlayCallback(report, book, counts, hooks, &back);
      if (back) idle.push_back(back);
    }
    if (hooks.progress) hooks.progress(counts);
  }
  return counts;
}
