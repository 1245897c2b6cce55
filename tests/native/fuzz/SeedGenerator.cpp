// Writes the seeds of the receive-path fuzzers, built with the protocol
// library, and their dictionary:
//
//   fuzz_seed_generator receive <directory>   whole sessions for fuzz_receive:
//       what a client sends during recordings, playbacks, queries,
//       disconnects and closes, with the application's steps in between and
//       the byte stream cut at many different borders
//   fuzz_seed_generator message <directory>   single messages and short runs
//       for fuzz_message, each against the record states it means something in
//   fuzz_seed_generator dict <file>           the message ids and chunk
//       geometry as libFuzzer dictionary entries (-dict=)
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ClientBlocks.h"
#include "MessageInput.h"
#include "ReceiveScript.h"
#include "RemoteProtocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Messages lie back to back with nothing between them, so the order of the Put calls is the order
// in which the bytes reach the receiver.
template <typename T>
void Put(Bytes& stream, const T& message) {
  auto bytes = Encode(message);
  stream.insert(stream.end(), bytes.begin(), bytes.end());
}

// For messages that consist of the bare head: the id alone carries the meaning.
void PutId(Bytes& stream, uint16_t id) {
  ZELREMOTEHEADSHORT head;
  head.wMessageId = id;
  Put(stream, head);
}

// PutValue, PutCount and PutParam each send an id and one 32-bit number, but through the message
// type that belongs to the id, so the caller has to pair the id with the right helper.
void PutValue(Bytes& stream, uint16_t id, uint32_t value) {
  ZELREMOTEVALUE m;
  m.wMessageId = id;
  m.dwValue = value;
  Put(stream, m);
}

void PutCount(Bytes& stream, uint16_t id, uint32_t count) {
  ZELREMOTENUMDEVS m;
  m.wMessageId = id;
  m.dwNumDevs = count;
  Put(stream, m);
}

void PutParam(Bytes& stream, uint16_t id, uint32_t param) {
  ZELREMOTEPARAM m;
  m.wMessageId = id;
  m.dwParam1 = param;
  Put(stream, m);
}

// The reference goes into dwwavHdr and the instance is always 7, the same as in Info(), so
// completions of playback and recording carry the same instance.
void PutWomDone(Bytes& stream, uint32_t reference, uint32_t position) {
  ZELREMOTEWOMDONE m;
  m.dwInstance = 7;
  m.dwwavHdr = reference;
  m.dwFlags = 0xFFFFFFFF;
  m.peakSignal.wPeak = 1200;
  m.peakSignal.wSignal = 300;
  m.peakSignal.dwPosition = position;
  Put(stream, m);
}

// The header fields that all recorded messages here share. bytesRecorded is what the message
// claims; nothing ties it to the data actually sent, which is how the sessions below build
// contradictory messages.
ZELRECORDEDBLOCKINFO Info(uint32_t reference, uint32_t bytesRecorded, uint32_t position) {
  ZELRECORDEDBLOCKINFO info;
  info.dwInstance = 7;
  info.dwwavHdr = reference;
  info.dwFlags = 3;
  info.dwBytesRecorded = bytesRecorded;
  info.peakSignal.wPeak = 900;
  info.peakSignal.wSignal = 450;
  info.peakSignal.dwPosition = position;
  return info;
}

// Pseudo-random samples from a linear congruential generator. The same n and seed give the same
// bytes on every run, so regenerated seeds do not change. The unsigned arithmetic wraps by design,
// and bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
Bytes Speech(uint32_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// A recorded block in 1550-byte chunks.
void PutBlock(Bytes& stream, uint32_t size, uint32_t bytesRecorded, uint32_t reference, uint32_t position) {
  // The reference is also the seed of the samples, so blocks with different references differ in
  // content and a mix-up between them shows in the data.
  Bytes block = Speech(size, reference);
  for (auto& m : BuildRecordedMessages(Info(reference, bytesRecorded, position), block.data(), size))
    stream.insert(stream.end(), m.begin(), m.end());
}

// A short completion has no sample data to pass here, only the count it claims, so bytesRecorded
// can be any value, up to 0xFFFFFFFF.
void PutShort(Bytes& stream, uint32_t bytesRecorded, uint32_t reference) {
  Put(stream, MakeRecordedShort(Info(reference, bytesRecorded, 0)));
}

// A single chunk with the given geometry (for hostile sessions).
void PutChunk(Bytes& stream, uint32_t total, uint32_t sent, uint16_t size, uint32_t bytesRecorded) {
  // The geometry is written as given, without checks. The data array is filled over its own fixed
  // length and not over size, so a claimed size of 0xFFFF does not make this function write past
  // the array.
  ZELREMOTEWIMDATA chunk;
  ZELRECORDEDBLOCKINFO info = Info(9, bytesRecorded, sent);
  chunk.dwInstance = info.dwInstance;
  chunk.dwwavHdr = info.dwwavHdr;
  chunk.dwFlags = info.dwFlags;
  chunk.dwBytesRecorded = bytesRecorded;
  chunk.peakSignal = info.peakSignal;
  chunk.ulTotalSizeOfData = total;
  chunk.ulBytesSent = sent;
  chunk.usActualBufferSize = size;
  for (size_t i = 0; i < chunk.data.size(); ++i) chunk.data[i] = static_cast<uint8_t>(i);
  Put(stream, chunk);
}

// One output file: the name becomes the file name inside the target directory, the bytes its whole
// content.
struct Seed {
  std::string name;
  Bytes bytes;
};
// Filled by Add() and AddMessage(), written out by main() at the end. Names have to be unique,
// because a second seed with the same name would overwrite the file of the first.
std::vector<Seed> seeds;

void Add(const std::string& name, const ReceiveScriptWriter& w) { seeds.push_back({name, w.bytes}); }

// Each list is cycled by ReceiveScriptWriter::Stream. {100, 3} gives chunks of 100, 3, 100, 3
// bytes and so on; the empty list gives chunks of kMaxChunk, and 2540 is that same limit written
// out.
const std::vector<std::vector<size_t>> kCuts = {{}, {1}, {7}, {100, 3}, {1598}, {2540, 13, 511}, {2, 54, 1000}};

// Turns a cut list into a file name part: {100, 3} becomes "cut_100_3". The lists in kCuts all
// differ, so their names do too.
std::string CutName(const std::vector<size_t>& cuts) {
  if (cuts.empty()) return "whole";
  std::string name = "cut";
  for (size_t c : cuts) name += "_" + std::to_string(c);
  return name;
}

// The three completions, of 3000, 1000 and 64 bytes, match in size and order the three headers
// that Sessions() queues before it. The close has to stay last, as it ends the session.
Bytes RecordingStream() {
  Bytes s;
  PutValue(s, REMOTEWIDM_GETVORLEVEL, 40);
  PutValue(s, REMOTEWIDM_GETEOSLEVEL, 25);
  PutValue(s, REMOTEWIDM_GETEOSTIME, 1500);
  PutCount(s, REMOTEWIDM_GETNUMDEVS, 1);
  PutParam(s, REMOTEWIDM_VOR, 1);
  PutBlock(s, 3000, 3000, 1, 3000);
  PutBlock(s, 1000, 1000, 2, 4000);
  PutShort(s, 64, 3);
  PutParam(s, REMOTEWIDM_EOS, 0);
  PutId(s, REMOTEWIDM_RTV);
  PutId(s, REMOTEWIDM_ERR);
  PutId(s, REMOTE_END);
  PutId(s, REMOTE_CLOSE);
  return s;
}

// The same kinds of steps in fewer bytes, for the cut into single bytes. Each byte then costs a
// chunk step of its own with an opcode and a 16-bit size, so the script is four times as long as
// the stream.
Bytes ShortRecordingStream() {
  Bytes s;
  PutValue(s, REMOTEWIDM_GETVORLEVEL, 40);
  PutBlock(s, 700, 700, 1, 700);
  PutShort(s, 64, 2);
  PutParam(s, REMOTEWIDM_EOS, 0);
  PutId(s, REMOTE_CLOSE);
  return s;
}

// Positions are running sums of the buffer lengths queued in Sessions(): 1764, then 1764 + 4096 =
// 5860, again 5860 after the empty buffer, and 5860 + 17 = 5877.
Bytes PlaybackStream() {
  Bytes s;
  PutValue(s, REMOTEWODM_GETSPEED, 50);
  PutValue(s, REMOTEWODM_GETTONE, 60);
  PutCount(s, REMOTEWODM_GETNUMDEVS, 2);
  PutWomDone(s, 1, 1764);
  PutWomDone(s, 2, 5860);
  PutId(s, REMOTEWODM_RTV);
  PutWomDone(s, 3, 5860);
  PutWomDone(s, 4, 5877);
  PutId(s, REMOTEWODM_ERR);
  PutId(s, REMOTE_CLOSE);
  return s;
}

void Sessions() {
  for (const auto& cuts : kCuts) {
    ReceiveScriptWriter rec;
    rec.Open(REMOTE_DEVICE_WAVE_IN);
    rec.QueueHeader(3000);
    rec.QueueHeader(1000);
    rec.QueueHeader(64);
    // Byte by byte only a short recording: every chunk read rebuilds the buffer.
    rec.Stream(cuts == std::vector<size_t>{1} ? ShortRecordingStream() : RecordingStream(), cuts);
    // The default k of 255 allows 256 messages, far more than the stream holds, so the receiver
    // reads until the channel is dry.
    rec.Receive();
    Add("record_" + CutName(cuts), rec);

    ReceiveScriptWriter play;
    play.Open(REMOTE_DEVICE_WAVE_OUT);
    // 4096 is the largest length a script can express, since the reader takes it modulo 4097; 0
    // and 17 add an empty and an odd-sized buffer.
    for (uint16_t length : {1764, 4096, 0, 17}) play.QueueHeader(length);
    play.Stream(PlaybackStream(), cuts);
    play.Receive();
    Add("play_" + CutName(cuts), play);
  }

  // Buffers queued while the receiver reads, one message at a time.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    Bytes s;
    PutBlock(s, 1000, 1000, 1, 1000);
    w.Stream(s, {});
    // k = 0 reads a single message, so the 1000-byte block arrives while no header is queued. The
    // header of 2000 bytes follows only afterwards.
    w.Receive(0);
    w.QueueHeader(2000);
    Bytes t;
    PutBlock(t, 500, 500, 2, 1500);
    PutShort(t, 320, 3);
    w.Stream(t, {333});
    w.Receive(0);
    w.QueueHeader(800);
    w.Receive();
    // The buffer for the short completion of 320 bytes comes last, after the receiver has already
    // run the channel dry.
    w.QueueHeader(320);
    w.Receive();
    Add("record_block_before_buffer", w);
  }

  // Long recording: blocks of several sizes, one buffer each.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    Bytes s;
    uint32_t position = 0;
    // 1551 is one byte more than a chunk, so its second chunk holds a single byte. The positions
    // run 1551, 1551, 1552, 1752; as they also serve as references, the empty block repeats the
    // reference of the one before it.
    for (uint32_t size : {1551u, 0u, 1u, 200u}) {
      w.QueueHeader(static_cast<uint16_t>(size));
      position += size;
      PutBlock(s, size, size, position, position);
    }
    PutId(s, REMOTE_CLOSE);
    w.Stream(s, {1024, 517});
    w.Receive();
    Add("record_block_sizes", w);
  }

  // The client gives up the device with buffers queued.
  for (uint32_t device : {REMOTE_DEVICE_WAVE_IN, REMOTE_DEVICE_WAVE_OUT}) {
    ReceiveScriptWriter w;
    w.Open(device);
    w.QueueHeader(3000);
    w.QueueHeader(3000);
    Bytes s;
    if (device == REMOTE_DEVICE_WAVE_IN) {
      // Only the first 1550 of 3000 bytes are sent, so the disconnect arrives while the block is
      // still incomplete.
      Bytes block = Speech(3000, 5);
      auto chunks = BuildRecordedMessages(Info(5, 3000, 0), block.data(), 3000);
      s.insert(s.end(), chunks[0].begin(), chunks[0].end());
    } else {
      PutWomDone(s, 1, 3000);
    }
    PutId(s, REMOTE_DISCONNECT);
    // A completion that follows the disconnect in the same stream, when the device has already
    // been given up.
    PutWomDone(s, 2, 3000);
    w.Stream(s, {});
    w.Receive();
    // Queued after the receiver has handled the disconnect, so the script ends with the
    // application still using the device.
    w.QueueHeader(100);
    Add(device == REMOTE_DEVICE_WAVE_IN ? "disconnect_recording" : "disconnect_playback", w);
  }

  // A send failure hands every queued buffer back; late completions find none.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_OUT);
    for (int i = 0; i < 3; ++i) w.QueueHeader(1764);
    w.Flush(true);
    Bytes s;
    // Both completions arrive after Flush() has emptied the queue, one for playback and one of the
    // recording kind, which does not belong to this device.
    PutWomDone(s, 1, 0);
    PutShort(s, 10, 1);
    w.Stream(s, {});
    w.Receive();
    Add("send_failure_flush", w);
  }

  // No callback registered: buffers still leave the queue.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN, false);
    w.QueueHeader(2000);
    w.QueueHeader(2000);
    Bytes s;
    PutBlock(s, 2000, 2000, 1, 2000);
    PutParam(s, REMOTEWIDM_VOR, 1);
    PutId(s, REMOTE_DISCONNECT);
    w.Stream(s, {});
    w.Receive();
    Add("record_no_callback", w);
  }

  // Read failures and a lost channel in the middle of messages.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    w.QueueHeader(3000);
    w.QueueHeader(3000);
    Bytes s;
    PutBlock(s, 3000, 3000, 1, 3000);
    // The three pieces cover bytes 0, 1 to 1000 and 1001 to the end without gap or overlap. The
    // first is shorter than the 16-bit message id, so the first failure falls inside the id. As
    // the channel is not lost, reading has to continue with the bytes already buffered.
    w.Chunk(s.data(), 1);
    w.ReadFailure(false);
    w.Chunk(s.data() + 1, 1000);
    w.ReadFailure(false);
    w.Chunk(s.data() + 1001, s.size() - 1001);
    w.Receive();
    Bytes t;
    PutBlock(t, 3000, 3000, 2, 6000);
    w.Chunk(t.data(), 700);
    // The channel is lost 700 bytes into the block. The reader starts over on the new one, so the
    // stream is sent again from its first byte; continuing at byte 700 would begin in the middle
    // of a message.
    w.ReadFailure(true);
    w.Stream(t, {});
    w.Receive();
    Add("read_failures", w);
  }

  // What the framing refuses or does not know.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_OUT);
    w.QueueHeader(100);
    Bytes s;
    ZELREMOTEWODMWRITE write;
    write.ulTotalSizeOfData = 136;
    write.usActualBufferSize = 136;
    Put(s, write);  // larger than a read: refused, its content read and dropped
    PutId(s, 6);
    PutId(s, 77);
    PutId(s, 0xFFFF);
    PutId(s, REMOTE_LOAD);
    PutId(s, 0);
    PutId(s, REMOTE_END);
    // A valid completion for the queued header at the end: it is recognised only if the reader has
    // found the message border again after everything refused or unknown before it.
    PutWomDone(s, 1, 100);
    w.Stream(s, {999});
    w.Receive();
    Add("framing_refused_and_unknown", w);
  }

  // Chunks the client should never send.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    w.QueueHeader(1000);
    w.QueueHeader(4096);
    w.QueueHeader(16);
    Bytes s;
    PutChunk(s, 3000, 1550, 1450, 3000);        // a block that starts in its middle
    PutChunk(s, 3000, 0, 1550, 3000);           // then from its start: the pending one is dropped
    // 2900 + 1550 = 4450, which is past the total of 3000, although offset and size are each
    // plausible alone.
    PutChunk(s, 3000, 2900, 1550, 3000);        // beyond the block
    PutChunk(s, 3000, 1550, 1450, 0xFFFFFFFF);  // completes it, claiming more than it holds
    w.Stream(s, {});
    w.Receive();
    Add("record_hostile_order", w);
  }
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    w.QueueHeader(1000);
    w.QueueHeader(16);
    Bytes s;
    PutChunk(s, 0, 0, 0, 0);                 // an empty block
    PutChunk(s, 0xFFFFFFFF, 0, 1550, 10);    // a block no memory is given for
    // In 32 bits 0xFFFFFFF0 + 100 wraps to 84, which looks as if it lay within the total of 100.
    // Only a check that does not add first, or adds in a wider type, notices it.
    PutChunk(s, 100, 0xFFFFFFF0, 100, 100);  // an offset that wraps
    PutChunk(s, 100, 0, 0xFFFF, 100);        // a chunk larger than a chunk
    // A consistent block of 20 bytes after the bad ones, so the seed also covers how the receiver
    // goes on; it is larger than the queued 16-byte header.
    PutChunk(s, 20, 0, 20, 20);
    PutShort(s, 0xFFFFFFFF, 4);
    w.Stream(s, {});
    w.Receive();
    Add("record_hostile_geometry", w);
  }

  // A close that got no acknowledgement stops the receiver; then a new open.
  {
    ReceiveScriptWriter w;
    w.Open(REMOTE_DEVICE_WAVE_IN);
    w.QueueHeader(500);
    Bytes block = Speech(3000, 1);
    // The block is 3000 bytes long but claims 500 recorded ones, and only its first chunk is sent,
    // so it is still incomplete when the close becomes pending.
    auto chunks = BuildRecordedMessages(Info(1, 500, 500), block.data(), 3000);
    w.Chunk(chunks[0].data(), chunks[0].size());
    w.Receive(0);
    // This has to come after the single read above: the receiver first takes the chunk, then finds
    // bClosePending set when it runs again.
    w.SetState(REMOTE_DEVICE_WAVE_IN, true, true, true);
    w.Receive();
    w.Open(REMOTE_DEVICE_WAVE_OUT);
    w.QueueHeader(1764);
    // Drops whatever was buffered from the old channel, so the playback stream that follows starts
    // at a message border.
    w.Reopen();
    Bytes t;
    PutWomDone(t, 1, 1764);
    PutId(t, REMOTE_CLOSE);
    w.Stream(t, {});
    w.Receive();
    Add("close_pending_then_reopen", w);
  }

  // One recording after the other, closed each time.
  {
    ReceiveScriptWriter w;
    // Rounds 0 and 2 record, rounds 1 and 3 play. There is no reset between them, so whatever a
    // round leaves behind meets the next Open().
    for (int round = 0; round < 4; ++round) {
      w.Open(round % 2 ? REMOTE_DEVICE_WAVE_OUT : REMOTE_DEVICE_WAVE_IN);
      w.QueueHeader(1600);
      w.QueueHeader(1600);
      Bytes s;
      if (round % 2) {
        PutWomDone(s, 1, 1600);
        PutWomDone(s, 2, 3200);
      } else {
        PutBlock(s, 1000, 1000, 1, 1000);
        PutShort(s, 1600, 2);
      }
      PutId(s, REMOTE_CLOSE);
      w.Stream(s, {800});
      w.Receive();
    }
    Add("sessions_in_a_row", w);
  }
}

// ---------------------------------------------------------------------------
// fuzz_message: the record's state byte, then the client's bytes
// ---------------------------------------------------------------------------
struct State {
  const char* name;
  uint8_t byte;
};

const State kRecording[] = {
    {"rec3", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 3)},
    {"rec0", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 0)},
    {"rec_pending", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 3, true, true)},
    {"rec_waiting", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 2, true, false, true)},
    {"rec_nocallback", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 3, false, true)},
};
const State kPlayback[] = {
    {"play3", MessageRecordState(REMOTE_DEVICE_WAVE_OUT, 3)},
    {"play0", MessageRecordState(REMOTE_DEVICE_WAVE_OUT, 0)},
    {"play_nocallback", MessageRecordState(REMOTE_DEVICE_WAVE_OUT, 2, false)},
};
const State kAny[] = {
    {"rec3", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 3)},
    {"play3", MessageRecordState(REMOTE_DEVICE_WAVE_OUT, 3)},
    {"nodevice", MessageRecordState(0, 2, true, true, true)},
    {"closing", MessageRecordState(REMOTE_DEVICE_WAVE_IN, 3, true, false, false, true)},
};

// Adds one seed per state, with N deduced from the array: a message given with kAny yields four
// files, such as "rec3_" and "play3_" followed by the name. Two calls with the same states
// therefore need different names.
template <size_t N>
void AddMessage(const State (&states)[N], const std::string& name, const Bytes& stream) {
  for (const State& state : states) {
    // With braces this is a vector of one element, the state byte. Parentheses would make a vector
    // of that many zeros.
    Bytes input{state.byte};
    input.insert(input.end(), stream.begin(), stream.end());
    seeds.push_back({std::string(state.name) + "_" + name, input});
  }
}

void Messages() {
  // Answers to queries and the device counts.
  for (uint16_t id : {REMOTEWODM_GETSPEED, REMOTEWODM_GETTONE, REMOTEWIDM_GETVORLEVEL, REMOTEWIDM_GETEOSLEVEL,
                      REMOTEWIDM_GETEOSTIME}) {
    Bytes s;
    // Adding the id gives each kind of answer its own value, so an answer stored in the wrong
    // place can be told apart.
    PutValue(s, id, 40 + id);
    AddMessage(kAny, RemoteMessageName(id), s);
  }
  for (uint16_t id : {REMOTEWODM_GETNUMDEVS, REMOTEWIDM_GETNUMDEVS}) {
    Bytes s;
    PutCount(s, id, 1);
    AddMessage(kAny, RemoteMessageName(id), s);
  }
  // Notifications.
  for (uint16_t id : {REMOTEWIDM_VOR, REMOTEWIDM_EOS}) {
    Bytes s;
    PutParam(s, id, 1);
    AddMessage(kRecording, RemoteMessageName(id), s);
  }
  for (uint16_t id : {REMOTEWIDM_RTV, REMOTEWODM_RTV, REMOTEWIDM_ERR, REMOTEWODM_ERR, REMOTE_DISCONNECT, REMOTE_CLOSE,
                      REMOTE_END, REMOTE_LOAD}) {
    Bytes s;
    PutId(s, id);
    AddMessage(kAny, RemoteMessageName(id), s);
  }
  // Completions.
  Bytes womDone;
  PutWomDone(womDone, 1, 1764);
  AddMessage(kPlayback, "WOM_DONE", womDone);
  // Completions are also sent to records of the other direction, here and for the whole block
  // below, to cover a message that does not fit the open device.
  AddMessage(kRecording, "WOM_DONE", womDone);
  Bytes block;
  PutBlock(block, 700, 700, 1, 700);
  AddMessage(kRecording, "WIM_DATA_whole_block", block);
  AddMessage(kPlayback, "WIM_DATA_whole_block", block);
  {
    // Both chunks come from the same block and agree in total size and reference, but they go into
    // separate inputs. The last chunk thus also meets states in which its beginning never arrived.
    Bytes samples = Speech(kMessagePendingBlockSize, 5);
    auto chunks = BuildRecordedMessages(Info(5, kMessagePendingBlockSize, 0), samples.data(), kMessagePendingBlockSize);
    Bytes first(chunks[0].begin(), chunks[0].end());
    Bytes last(chunks.back().begin(), chunks.back().end());
    AddMessage(kRecording, "WIM_DATA_first_chunk", first);
    AddMessage(kRecording, "WIM_DATA_last_chunk", last);
  }
  Bytes shortCompletion;
  PutShort(shortCompletion, 64, 3);
  AddMessage(kRecording, "WIM_DATA_SHORT", shortCompletion);
  // Chunks the client should never send.
  {
    Bytes s;
    PutChunk(s, 3000, 2900, 1550, 3000);
    AddMessage(kRecording, "WIM_DATA_beyond_block", s);
    // The stream is reused, so it must be emptied before each new message; otherwise the earlier
    // chunk would lead the next seed as well.
    s.clear();
    PutChunk(s, 100, 0, 0xFFFF, 100);
    AddMessage(kRecording, "WIM_DATA_larger_than_a_chunk", s);
    s.clear();
    PutChunk(s, 0xFFFFFFFF, 0, 1550, 10);
    AddMessage(kRecording, "WIM_DATA_huge_block", s);
    s.clear();
    // The geometry is consistent, 20 of 20 bytes; only the count of recorded bytes is false.
    PutChunk(s, 20, 0, 20, 0xFFFFFFFF);
    AddMessage(kRecording, "WIM_DATA_claims_more", s);
    s.clear();
    PutShort(s, 0xFFFFFFFF, 4);
    AddMessage(kRecording, "WIM_DATA_SHORT_claims_more", s);
  }
  // What the server sends, the client's open reply, unknown ids, a message
  // larger than a read: the walk steps over them.
  {
    ZELREMOTEOPEN open;
    open.uDeviceType = REMOTE_DEVICE_WAVE_IN;
    open.wavFormat.wFormatTag = 1;
    open.wavFormat.nChannels = 1;
    // The format fields agree with each other: one channel of 16 bits is 2 bytes per sample, and
    // 16000 samples of 2 bytes make 32000 bytes per second.
    open.wavFormat.nSamplesPerSec = 16000;
    open.wavFormat.nAvgBytesPerSec = 32000;
    open.wavFormat.nBlockAlign = 2;
    open.wavFormat.wBitsPerSample = 16;
    Bytes s;
    Put(s, open);
    AddMessage(kAny, "REMOTE_OPEN", s);
    s.clear();
    PutValue(s, REMOTEWIDM_SETVORLEVEL, 30);
    AddMessage(kAny, "REMOTEWIDM_SETVORLEVEL", s);
    s.clear();
    ZELREMOTEWIDMADDBUFFER add;
    add.wavHdr.dwBufferLength = 3000;
    add.dwWaveHdrSize = 48;
    Put(s, add);
    AddMessage(kRecording, "REMOTEWIDM_ADDBUFFER", s);
    s.clear();
    ZELREMOTEWODMWRITE write;
    write.ulTotalSizeOfData = 136;
    write.usActualBufferSize = 136;
    Put(s, write);
    PutWomDone(s, 1, 100);
    AddMessage(kPlayback, "REMOTEWODM_WRITE_refused", s);
    for (uint16_t id : {uint16_t{6}, uint16_t{77}, uint16_t{0xFFFF}, uint16_t{0}}) {
      s.clear();
      PutId(s, id);
      // A known notification follows each unknown id, so the seed shows whether the walk resumes
      // at the right byte.
      PutId(s, REMOTEWIDM_RTV);
      AddMessage(kAny, "id_" + std::to_string(id), s);
    }
  }
  // Short runs.
  {
    Bytes s;
    PutBlock(s, 3000, 3000, 1, 3000);
    PutShort(s, 64, 2);
    PutParam(s, REMOTEWIDM_EOS, 0);
    AddMessage(kRecording, "run_block_short_eos", s);
    s.clear();
    PutWomDone(s, 1, 1764);
    PutWomDone(s, 2, 3528);
    PutId(s, REMOTEWODM_RTV);
    PutWomDone(s, 3, 3600);
    AddMessage(kPlayback, "run_wom_done_rtv", s);
    s.clear();
    PutValue(s, REMOTEWIDM_GETVORLEVEL, 40);
    PutId(s, REMOTE_DISCONNECT);
    PutWomDone(s, 1, 1764);
    AddMessage(kAny, "run_answer_disconnect", s);
    s.clear();
    PutParam(s, REMOTEWIDM_VOR, 1);
    PutId(s, REMOTE_CLOSE);
    // The short completion comes after the close, so the run also covers what is still in the
    // stream at that point.
    PutShort(s, 64, 2);
    AddMessage(kRecording, "run_vor_close", s);
  }
}

// ---------------------------------------------------------------------------
// The dictionary
// ---------------------------------------------------------------------------
std::string Entry(const std::string& name, const Bytes& bytes) {
  // Every byte is written as a hex escape, so quotes and backslashes need no special care: the
  // bytes 0A FF under the name a give a="\x0A\xFF". An escape takes four characters and the
  // terminator, which fits in the eight of hex.
  std::string line = name + "=\"";
  char hex[8];
  for (uint8_t b : bytes) {
    snprintf(hex, sizeof hex, "\\x%02X", b);
    line += hex;
  }
  return line + "\"\n";
}

// Lowest byte first, the order of numbers in the stream: Le(0x1234, 2) gives 34 12. The size must
// not exceed 4, as shifting a 32-bit value by 32 or more is undefined.
Bytes Le(uint32_t value, int size) {
  Bytes b;
  for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return b;
}

std::string Dictionary() {
  std::string dict;
  // The counter is 32 bits wide on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // would never end.
  for (uint32_t id = 0; id <= 0xFFFF; ++id)
    if (IsKnownMessageId(static_cast<uint16_t>(id)))
      dict += Entry(RemoteMessageName(static_cast<uint16_t>(id)), Le(id, 2));
  dict += Entry("wim_data_chunk_size", Le(REMOTEWIDM_WIM_DATA_CHUNK_SIZE, 2));
  // One above the chunk size lets the fuzzer hit the border from both sides. Chunk sizes are two
  // bytes because usActualBufferSize is a 16-bit field.
  dict += Entry("wim_data_chunk_size_plus_one", Le(REMOTEWIDM_WIM_DATA_CHUNK_SIZE + 1, 2));
  dict += Entry("read_limit", Le(REMOTE_RECV_READ_LIMIT, 4));
  dict += Entry("all_ones", Le(0xFFFFFFFF, 4));
  return dict;
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  // Binary mode keeps line feed bytes in the seeds from being expanded on Windows. The result of
  // fclose counts too, since buffered bytes may fail to reach the disk only then.
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // With a wrong number of arguments the mode is empty, matches nothing and ends in the usage text
  // with exit code 2, so argv[2] is read only when it exists.
  const char* mode = argc == 3 ? argv[1] : "";
  if (strcmp(mode, "dict") == 0) {
    std::string dict = Dictionary();
    if (!WriteFile(argv[2], dict.data(), dict.size())) return 1;
    return 0;
  }
  if (strcmp(mode, "receive") == 0) {
    Sessions();
  } else if (strcmp(mode, "message") == 0) {
    Messages();
  } else {
    fprintf(stderr, "usage: %s receive|message <directory> | dict <file>\n", argv[0]);
    return 2;
  }
  // The directory must already exist, as fopen does not create it. The first file that cannot be
  // written ends the run with exit code 1; files written before it stay.
  for (const Seed& seed : seeds)
    if (!WriteFile(std::string(argv[2]) + "/" + seed.name, seed.bytes.data(), seed.bytes.size())) return 1;
  printf("%zu seeds written to %s\n", seeds.size(), argv[2]);
  return 0;
}
