// The number of handles this process has open. GetProcessHandleCount answers
// 0 under Wine, so the system's handle table is counted instead.
#pragma once

unsigned long OpenHandleCount();
