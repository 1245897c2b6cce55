/*
 * Loads the plug-in, asks it for its wave-in and wave-out device counts and frees it again,
 * printing each answer.
 */
#include <cstdio>

#include "Commands.h"
#include "LoadReasons.h"

namespace {

int RunLoad(const Plugin& plugin) {
  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin, &reasons);
  printf("DRV_LOAD -> %lld (%s)\n", static_cast<long long>(loaded), loaded ? "loaded" : "load failed");
  PrintReasons(reasons);
  // Sent after a failed load too, so the output has the same steps either way.
  printf("WIDM_GETNUMDEVS -> %lu\n", SendWaveMessage(plugin, Direction::In, WIDM_GETNUMDEVS));
  printf("WODM_GETNUMDEVS -> %lu\n", SendWaveMessage(plugin, Direction::Out, WODM_GETNUMDEVS));
  LRESULT freed = SendDriverMessage(plugin, DRV_FREE);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(freed));
  // Only DRV_LOAD decides the exit code.
  return loaded ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun AddLoadCommand(CLI::App& app) {
  app.add_subcommand("load", "DRV_LOAD, the two device counts and DRV_FREE (what zelhost with no command runs)");
  return RunLoad;
}
