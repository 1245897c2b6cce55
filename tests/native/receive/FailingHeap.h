// Makes the C heap fail for the code under test: the receive path takes its
// blocks with malloc and calloc, and this test binary is linked with
// --wrap=malloc,--wrap=calloc so that every such call of a statically linked
// object passes through here. Unarmed, every call goes to the real heap.
#pragma once

#include <stddef.h>

class FailingHeap {
 public:
  enum class Call { Malloc, Calloc };
  // Lets `succeedFirst` calls of the kind through, fails the next one, and
  // lets the rest through, until the guard goes out of scope.
  FailingHeap(Call call, int succeedFirst);
  ~FailingHeap();
  FailingHeap(const FailingHeap&) = delete;
  FailingHeap& operator=(const FailingHeap&) = delete;
  // Whether the armed failure has happened.
  static bool Failed();
};
