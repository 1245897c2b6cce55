/*
 * Plays wave-out blocks by the clock, without a sound device, and tells the server when a block
 * has ended. AddPlaybackChunkMessage assembles chunks into blocks and queues them; RunPlayback
 * loops on a thread of its own, waits out a block's playing time, then appends the samples to the
 * output file and reports the block done. Both work on playback state shared under c.mutex, with
 * c.wake to signal changes. To stop, TakeUnplayedBlocks sets cancel and waits for busy to clear,
 * and ReturnUnplayedBlocks reports the blocks it took.
 */
#include "Playback.h"

#include <stdio.h>

#include "ClientConfig.h"
#include "Connection.h"
#include "PlayOut.h"
#include "SignalLevels.h"
#include "Transcript.h"

namespace {

// A block that comes this much after the one before ended is a gap in the
// output; less is within the reader thread's own wake-up time.
constexpr auto kUnderrunTolerance = std::chrono::milliseconds(2);

bool PlaybackOpen(const Connection& c) { return c.device.bOpen && c.device.uDeviceType == REMOTE_DEVICE_WAVE_OUT; }

std::chrono::nanoseconds PlayingTime(const ZELWAVEFORMAT& format, size_t bytes) {
  // A format without a byte rate plays in no time, which avoids a division by zero. Otherwise 3200
  // bytes at 32000 bytes per second take 100 ms.
  if (format.nAvgBytesPerSec == 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds((int64_t)((double)bytes * 1e9 / format.nAvgBytesPerSec));
}

void SendWomDone(Connection& c, const PlaybackBlock& block, const BlockLevels& levels, uint32_t position) {
  ZELREMOTEWOMDONE done;
  done.dwInstance = c.number;
  done.dwwavHdr = block.dwwavHdr;
  // ANDed into the application's flags by the server: the header as played.
  done.dwFlags = (block.hdr.dwFlags | ZEL_WHDR_DONE) & ~ZEL_WHDR_INQUEUE;
  done.peakSignal.wPeak = levels.wPeak;
  done.peakSignal.wSignal = levels.wSignal;
  done.peakSignal.dwPosition = position;
  SendEncoded(c, done);
}

}  // namespace

void ClearPlayback(PlaybackState& playback) {
  playback.assembly = ZELBLOCKASSEMBLY{};
  playback.queue.clear();
  playback.cancel = false;
  playback.position = 0;
  playback.blocks = 0;
  playback.clock = {};
  playback.underruns = 0;
  playback.gapFrames = 0;
  playback.playedSinceReset = 0;
}

// Takes no lock although RunPlayback reads the same queue, so the caller must hold c.mutex.
void AddPlaybackChunkMessage(Connection& c, const uint8_t* message) {
  if (!PlaybackOpen(c)) {
    fprintf(stderr, "zelclient: connection %u: REMOTEWODM_WRITE without an open wave-out device; ignored\n", c.number);
    return;
  }
  ZELREMOTEWODMWRITE chunk;
  Decode(message, ZELREMOTEWODMWRITE::kWireSize, chunk);
  ChunkResult result = AddPlaybackChunk(c.playback.assembly, chunk);
  if (result == ChunkResult::Rejected) {
    fprintf(stderr,
            "zelclient: connection %u: REMOTEWODM_WRITE chunk dropped (ulTotalSizeOfData %u, ulBytesSent %u, "
            "usActualBufferSize %u)\n",
            c.number, chunk.ulTotalSizeOfData, chunk.ulBytesSent, chunk.usActualBufferSize);
    TranscribeEvent(c.number, "chunk_dropped", "REMOTEWODM_WRITE");
    return;
  }
  if (result == ChunkResult::Pending) return;
  PlaybackBlock block;
  const uint8_t* samples = nullptr;
  uint32_t count = 0;
  const std::vector<uint8_t>& bytes = c.playback.assembly.block;
  if (!SplitPlaybackBlock(bytes.data(), bytes.size(), block.hdr, samples, count)) {
    fprintf(stderr, "zelclient: connection %u: playback block of %zu bytes does not match its header; dropped\n",
            c.number, bytes.size());
    TranscribeEvent(c.number, "block_dropped", "REMOTEWODM_WRITE");
    return;
  }
  // samples points into the assembly's buffer, so the queued block gets its own copy.
  block.samples.assign(samples, samples + count);
  block.dwwavHdr = ++c.playback.blocks;
  block.arrived = std::chrono::steady_clock::now();
  c.playback.queue.push_back(std::move(block));
  c.wake.notify_all();
}

std::deque<PlaybackBlock> TakeUnplayedBlocks(Connection& c, std::unique_lock<std::mutex>& lock) {
  c.playback.cancel = true;
  c.wake.notify_all();
  // busy stays set until RunPlayback has sent its report for a finished block, so that report goes
  // out before those for the blocks taken here. With nothing playing the wait ends at once.
  c.wake.wait(lock, [&] { return !c.playback.busy; });
  c.playback.cancel = false;
  // Without this the pause before the next block would count as an underrun.
  c.playback.clock = {};
  PlaybackState& p = c.playback;
  if (!c.config.fast && (p.playedSinceReset > 0 || p.underruns > 0)) {
    uint32_t frame = c.device.format.nBlockAlign ? c.device.format.nBlockAlign : 1;
    TranscribeEventFields(
        c.number, "play_stopped",
        {{"played_samples", p.playedSinceReset / frame}, {"underruns", p.underruns}, {"gap_samples", p.gapFrames}});
  }
  p.underruns = 0;
  p.gapFrames = 0;
  p.playedSinceReset = 0;
  std::deque<PlaybackBlock> blocks;
  blocks.swap(c.playback.queue);
  return blocks;
}

void ReturnUnplayedBlocks(Connection& c, std::deque<PlaybackBlock>& blocks, uint32_t position) {
  for (const PlaybackBlock& block : blocks) SendWomDone(c, block, BlockLevels{}, position);
  blocks.clear();
}

void RunPlayback(Connection& c) {
  std::unique_lock<std::mutex> lock(c.mutex);
  while (true) {
    c.wake.wait(lock,
                [&] { return c.stopping || (PlaybackOpen(c) && !c.playback.queue.empty() && !c.playback.cancel); });
    if (c.stopping) return;
    PlaybackState& p = c.playback;
    p.busy = true;
    const PlaybackBlock& block = p.queue.front();
    // A copy, because it is used after the lock is released, when the device may have changed.
    ZELWAVEFORMAT format = c.device.format;
    // The device plays a block from when it has it, or from when the one
    // before ends; this thread's own wake-up time does not count.
    auto now = block.arrived;
    if (!c.config.fast && p.clock != std::chrono::steady_clock::time_point{} && now > p.clock + kUnderrunTolerance) {
      // The device ran out of sound: silence from the end of the last block
      // until this one came.
      auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(now - p.clock);
      // A gap of 50 ms at 16000 Hz gives 800 frames. The product is taken in 128 bits: at 48000
      // Hz, signed 64 bits would overflow after about 53 hours.
      uint64_t frames = (uint64_t)((__int128)gap.count() * format.nSamplesPerSec / 1000000000);
      uint32_t frame = format.nBlockAlign ? format.nBlockAlign : 1;
      ++p.underruns;
      p.gapFrames += frames;
      TranscribeEventFields(c.number, "play_underrun",
                            {{"position", p.playedSinceReset / frame}, {"samples", frames}, {"ms", gap.count() / 1e6}});
    }
    // A block queued early starts where the last one ends, a late one when it arrived. In fast
    // mode this end has already passed, so the wait below returns at once.
    auto ends = (p.clock > now ? p.clock : now) +
                (c.config.fast ? std::chrono::nanoseconds(0) : PlayingTime(format, block.samples.size()));
    bool interrupted = c.wake.wait_until(lock, ends, [&] { return c.stopping || p.cancel; });
    if (interrupted) {
      // The block stays at the front, for whoever stopped it to return.
      p.busy = false;
      c.wake.notify_all();
      continue;
    }
    PlaybackBlock played = std::move(p.queue.front());
    p.queue.pop_front();
    // The planned end, not the current time, so late wake-ups do not add up.
    p.clock = ends;
    p.position += played.samples.size();
    p.playedSinceReset += played.samples.size();
    uint32_t position = (uint32_t)p.position;
    // Measuring, file writing and sending run unlocked so that blocks can be queued meanwhile;
    // busy stays set, so TakeUnplayedBlocks still waits.
    lock.unlock();
    BlockLevels levels = MeasureLevels(played.samples.data(), played.samples.size(), format.wBitsPerSample);
    AppendPlayOut(format, played.samples.data(), played.samples.size());
    SendWomDone(c, played, levels, position);
    lock.lock();
    p.busy = false;
    c.wake.notify_all();
    lock.unlock();
    // Called unlocked and with busy clear: with busy set, a call to TakeUnplayedBlocks from this
    // thread would wait for itself.
    CompleteBuffer(c);
    lock.lock();
  }
}
