/*
 * Wraps a CRITICAL_SECTION so that a Hold leaves exactly what it entered, even if Enable switches
 * the lock off meanwhile.
 */
#include "AppLock.h"

AppLock::AppLock() { InitializeCriticalSection(&section_); }

AppLock::~AppLock() { DeleteCriticalSection(&section_); }

AppLock::Hold::Hold(AppLock* lock) {
  if (!lock || !lock->Enabled()) return;
  EnterCriticalSection(&lock->section_);
  entered_ = lock;
}

AppLock::Hold::~Hold() {
  if (entered_) LeaveCriticalSection(&entered_->section_);
}
