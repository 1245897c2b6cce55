// The bookkeeping verdict printed at the end of record and play.
#pragma once

#include "HeaderBook.h"

// Prints the header lines; true when every header handed over came back
// exactly once, in order, and nothing unknown came back.
bool PrintHeaderSummary(HeaderBook& book, Direction direction);
