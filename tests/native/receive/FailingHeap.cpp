/*
 * Arms a single heap failure and lets the wrapped malloc and calloc ask FailsNow whether it is
 * due. The state is global, so a second live guard would overwrite the first.
 */
#include "FailingHeap.h"

#include <atomic>

namespace {

std::atomic<bool> armed{false};
std::atomic<bool> failed{false};
std::atomic<int> remaining{0};
FailingHeap::Call armedCall = FailingHeap::Call::Malloc;

bool FailsNow(FailingHeap::Call call) {
  if (!armed.load() || call != armedCall) return false;
  // fetch_sub returns the count before the subtraction: with succeedFirst 1 the first call sees 1
  // and passes, the second sees 0 and fails.
  if (remaining.fetch_sub(1) > 0) return false;
  armed.store(false);
  failed.store(true);
  return true;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);  // NOLINT(bugprone-reserved-identifier): the linker's name for the real one
void* __real_calloc(size_t count, size_t size);  // NOLINT(bugprone-reserved-identifier)

void* __wrap_malloc(size_t size) {  // NOLINT(bugprone-reserved-identifier)
  return FailsNow(FailingHeap::Call::Malloc) ? nullptr : __real_malloc(size);
}

void* __wrap_calloc(size_t count, size_t size) {  // NOLINT(bugprone-reserved-identifier)
  return FailsNow(FailingHeap::Call::Calloc) ? nullptr : __real_calloc(count, size);
}
}

FailingHeap::FailingHeap(Call call, int succeedFirst) {
  armedCall = call;
  remaining.store(succeedFirst);
  failed.store(false);
  // Arming comes last, after the kind and count it puts into force.
  armed.store(true);
}

FailingHeap::~FailingHeap() { armed.store(false); }

bool FailingHeap::Failed() { return failed.load(); }
