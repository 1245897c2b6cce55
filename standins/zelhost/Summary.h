// What record and play print: the result of a call, and the bookkeeping
// verdict at the end.
#pragma once

#include "HeaderBook.h"

// "WIDM_OPEN -> 0 MMSYSERR_NOERROR"
void ReportResult(const char* what, DWORD result);

// Prints the header lines; true when every header handed over came back
// exactly once, in order, and nothing unknown came back.
bool PrintHeaderSummary(HeaderBook& book, Direction direction);
