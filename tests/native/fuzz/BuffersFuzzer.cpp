// The channel buffers against a model of the byte stream: a builder used
// directly and a reader over a scripted source, with chunk sizes, request
// sizes, source failures and failing allocations all chosen by the input.
//
// The model is what the stream says: every Read hands out exactly the next
// bytes, a failed Read writes nothing and keeps every byte that reached the
// builder, and a step fails only for a cause the input arranged.
#include <sanitizer/allocator_interface.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "BufferMemory.h"
#include "BufferedReader.h"
#include "DynamicBufferBuilder.h"
#include "ReceiveScript.h"

namespace {

[[noreturn]] void Violated(const char* what, int line) {
  fprintf(stderr, "fuzz_buffers: invariant violated at line %d: %s\n", line, what);
  abort();
}
#define EXPECT(condition)                             \
  do {                                                \
    if (!(condition)) Violated(#condition, __LINE__); \
  } while (0)

enum BuffersStep : uint8_t {
  kAdd,          // u16 length (mod 8193), bytes: AddChunk on the builder
  kConsume,      // u8 mode, then u32 (mode bit 0) or u16 (mod 8193) size: ConsumeBuffer
  kAvailable,    // u16 size: IsContentAvailable
  kClear,        // Clear the builder
  kSourceChunk,  // u16 length (mod 8193), bytes: the source's next read delivers them
  kSourceFail,   // the source's next read fails
  kRead,         // u16 size (mod 8193): Read on the reader
  kFailAllocs,   // u8 mask: bit i makes the i-th next allocation fail
  kDiscard,      // DiscardBufferedContent on the reader
  kBuffersStepCount
};

// ---------------------------------------------------------------------------
// Allocations that fail on demand
// ---------------------------------------------------------------------------
uint32_t failMask = 0;
size_t failedAllocations = 0;

void* Allocate(size_t size) {
  bool fail = failMask & 1;
  failMask >>= 1;
  if (fail) {
    ++failedAllocations;
    return nullptr;
  }
  return malloc(size);
}

// ---------------------------------------------------------------------------
// The source
// ---------------------------------------------------------------------------
struct SourceRead {
  bool ok;
  std::vector<uint8_t> bytes;
};

class ScriptedSource final : public BufferedReader {
 public:
  explicit ScriptedSource(uint32_t chunkSize) : BufferedReader(chunkSize) {}
  ~ScriptedSource() = default;

  bool ActualRead(uint8_t* buffer, uint32_t bufferSize, uint32_t& readLength) override {
    EXPECT(bufferSize == ActualReadBufferSize());
    ++calls;
    lastFailed = false;
    lastOverlong = false;
    if (reads.empty()) {
      lastFailed = true;
      return false;
    }
    SourceRead read = std::move(reads.front());
    reads.pop_front();
    if (!read.ok) {
      lastFailed = true;
      return false;
    }
    // A source that claims more than the chunk: only the chunk is written.
    size_t written = read.bytes.size() < bufferSize ? read.bytes.size() : bufferSize;
    if (written) memcpy(buffer, read.bytes.data(), written);
    readLength = static_cast<uint32_t>(read.bytes.size());
    lastOverlong = read.bytes.size() > bufferSize;
    delivered.push_back(std::move(read.bytes));
    return true;
  }

  std::deque<SourceRead> reads;
  std::vector<std::vector<uint8_t>> delivered;  // during the current Read
  size_t calls = 0;
  bool lastFailed = false;
  bool lastOverlong = false;
};

// ---------------------------------------------------------------------------
// Comparing with the model
// ---------------------------------------------------------------------------
bool Holds(const DynamicBufferBuilder& builder, const std::deque<uint8_t>& model) {
  EXPECT(builder.BufferOffset() <= builder.BufferSize());
  uint32_t content = builder.BufferSize() - builder.BufferOffset();
  if (content != model.size()) return false;
  if (content == 0) return true;
  EXPECT(builder.BufferData() != nullptr);
  EXPECT(__sanitizer_get_allocated_size(builder.BufferData()) >= builder.BufferSize());
  const uint8_t* bytes = builder.BufferData() + builder.BufferOffset();
  for (uint32_t i = 0; i < content; ++i)
    if (bytes[i] != model[i]) return false;
  return true;
}

uint8_t Untouched(size_t i) { return static_cast<uint8_t>(0xA5 ^ i); }

void Append(std::deque<uint8_t>& model, const std::vector<uint8_t>& bytes) {
  model.insert(model.end(), bytes.begin(), bytes.end());
}

void CheckRead(ScriptedSource& reader, std::deque<uint8_t>& model, uint32_t size) {
  size_t contentBefore = model.size();
  size_t failuresBefore = failedAllocations;
  reader.delivered.clear();
  reader.calls = 0;
  std::vector<uint8_t> dest(size);
  for (size_t i = 0; i < size; ++i) dest[i] = Untouched(i);
  uint32_t readLength = 0xDEADBEEF;
  // dest on the heap of exactly the request, so a write past it is caught.
  uint8_t* exact = static_cast<uint8_t*>(malloc(size));
  if (size) memcpy(exact, dest.data(), size);
  bool ok = reader.Read(exact, size, readLength);
  bool allocationFailed = failedAllocations != failuresBefore;

  // A request the buffer can serve never reads the source.
  if (contentBefore >= size) EXPECT(reader.calls == 0);

  if (ok) {
    EXPECT(readLength == size);
    for (auto& chunk : reader.delivered) {
      EXPECT(chunk.size() <= reader.ActualReadBufferSize());
      Append(model, chunk);
    }
    EXPECT(model.size() >= size);
    for (uint32_t i = 0; i < size; ++i) EXPECT(exact[i] == model[i]);
    model.erase(model.begin(), model.begin() + size);
    EXPECT(Holds(reader.Builder(), model));
  } else {
    EXPECT(readLength == 0xDEADBEEF);
    EXPECT(size == 0 || memcmp(exact, dest.data(), size) == 0);
    size_t n = reader.delivered.size();
    bool lastDropped = n && reader.lastOverlong && !reader.lastFailed;
    EXPECT(reader.lastFailed || lastDropped || allocationFailed);
    std::deque<uint8_t> all = model;
    for (size_t i = 0; i < n; ++i)
      if (i + 1 < n || !lastDropped) Append(all, reader.delivered[i]);
    if (Holds(reader.Builder(), all)) {
      model = std::move(all);
    } else {
      // The last chunk may have found no memory to join the buffer.
      EXPECT(allocationFailed && n && !lastDropped);
      for (size_t i = 0; i + 1 < n; ++i) Append(model, reader.delivered[i]);
      EXPECT(Holds(reader.Builder(), model));
    }
    if (reader.lastFailed && !allocationFailed) EXPECT(model.size() < size);
  }
  free(exact);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScriptCursor in(data, size);
  failMask = 0;
  BufferAllocator previous = SetBufferAllocator(&Allocate);
  {
    DynamicBufferBuilder builder;
    std::deque<uint8_t> builderModel;
    ScriptedSource reader(in.U16() % 4097);
    std::deque<uint8_t> readerModel;

    while (!in.AtEnd()) {
      uint8_t op = static_cast<uint8_t>(in.U8() % kBuffersStepCount);
      size_t failuresBefore = failedAllocations;
      switch (op) {
        case kAdd: {
          std::vector<uint8_t> chunk = in.Bytes(in.U16() % 8193);
          bool added = builder.AddChunk(chunk.data(), static_cast<uint32_t>(chunk.size()));
          if (added) {
            Append(builderModel, chunk);
            EXPECT(builder.BufferOffset() == 0);
          } else {
            EXPECT(failedAllocations != failuresBefore);
          }
          EXPECT(Holds(builder, builderModel));
          break;
        }
        case kConsume: {
          uint8_t mode = in.U8();
          uint32_t n = (mode & 1) ? in.U32() : in.U16() % 8193u;
          std::shared_ptr<Buffer> buffer = builder.ConsumeBuffer(n);
          if (buffer) {
            EXPECT(n <= builderModel.size());
            EXPECT(buffer->Length() == n);
            for (uint32_t i = 0; i < n; ++i) EXPECT(buffer->Data()[i] == builderModel[i]);
            builderModel.erase(builderModel.begin(), builderModel.begin() + n);
          } else {
            EXPECT(n > builderModel.size() || failedAllocations != failuresBefore);
          }
          EXPECT(Holds(builder, builderModel));
          break;
        }
        case kAvailable: {
          uint32_t n = in.U16();
          EXPECT(builder.IsContentAvailable(n) == (builderModel.size() >= n));
          break;
        }
        case kClear:
          builder.Clear();
          builderModel.clear();
          EXPECT(Holds(builder, builderModel));
          break;
        case kSourceChunk:
          reader.reads.push_back({true, in.Bytes(in.U16() % 8193)});
          break;
        case kSourceFail:
          reader.reads.push_back({false, {}});
          break;
        case kRead:
          CheckRead(reader, readerModel, in.U16() % 8193u);
          break;
        case kFailAllocs:
          failMask = in.U8();
          break;
        case kDiscard:
          reader.DiscardBufferedContent();
          readerModel.clear();
          EXPECT(Holds(reader.Builder(), readerModel));
          break;
      }
    }
    failMask = 0;
  }
  SetBufferAllocator(previous);
  return 0;
}
