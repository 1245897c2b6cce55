#include <cstdio>

#include "Commands.h"

int CommandConfig(const Plugin& plugin) {
  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  LRESULT configured = SendDriverMessage(plugin, DRV_CONFIGURE, 0);
  printf("DRV_CONFIGURE -> %lld\n", static_cast<long long>(configured));
  LRESULT freed = SendDriverMessage(plugin, DRV_FREE);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(freed));
  // The dialog does not need the channel, so a failed load is only reported.
  return kExitOk;
}
