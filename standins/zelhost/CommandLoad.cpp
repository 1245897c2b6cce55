#include <cstdio>

#include "Commands.h"

int CommandLoad(const Plugin& plugin) {
  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  printf("DRV_LOAD -> %lld (%s)\n", static_cast<long long>(loaded), loaded ? "loaded" : "load failed");
  printf("WIDM_GETNUMDEVS -> %lu\n", SendWaveMessage(plugin, Direction::In, WIDM_GETNUMDEVS));
  printf("WODM_GETNUMDEVS -> %lu\n", SendWaveMessage(plugin, Direction::Out, WODM_GETNUMDEVS));
  LRESULT freed = SendDriverMessage(plugin, DRV_FREE);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(freed));
  return loaded ? kExitOk : kExitFailed;
}
