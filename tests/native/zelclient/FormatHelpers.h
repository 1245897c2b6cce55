// Formats of the open tests: variations of a format and the comparison of
// the members a reply carries.
#pragma once

#include <gtest/gtest.h>

#include "RemoteProtocol.h"

inline ZELWAVEFORMAT WithTag(ZELWAVEFORMAT f, uint16_t tag) {
  f.wFormatTag = tag;
  return f;
}

inline ZELWAVEFORMAT WithBlockAlign(ZELWAVEFORMAT f, uint16_t align) {
  f.nBlockAlign = align;
  return f;
}

inline void ExpectFormat(const ZELWAVEFORMAT& actual, const ZELWAVEFORMAT& expected) {
  EXPECT_EQ(actual.wFormatTag, expected.wFormatTag);
  EXPECT_EQ(actual.nChannels, expected.nChannels);
  EXPECT_EQ(actual.nSamplesPerSec, expected.nSamplesPerSec);
  EXPECT_EQ(actual.nAvgBytesPerSec, expected.nAvgBytesPerSec);
  EXPECT_EQ(actual.nBlockAlign, expected.nBlockAlign);
  EXPECT_EQ(actual.wBitsPerSample, expected.wBitsPerSample);
}
