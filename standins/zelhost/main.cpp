// zelhost: plays the host driver's role for the plug-in. It loads
// ZELMAVROVMWareHorizonSrv.dll by name, resolves the three exports and
// drives them. See README.md for the commands.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: zelhost load\n"
          "       zelhost info\n"
          "       zelhost config\n"
          "       zelhost record OUT.wav [--rate 22050] [--bits 16] [--channels 1] [--seconds 5] [--buffers 4]\n"
          "                      [--buffer-bytes N] [--vor-level P] [--eos-level P] [--eos-time-ms T]\n"
          "                      [--granularity BYTES]\n"
          "       zelhost play IN.wav [--speed P] [--tone P] [--buffers 4] [--buffer-bytes N]\n"
          "       zelhost script < commands\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "load";
  bool known = !strcmp(command, "load") || !strcmp(command, "info") || !strcmp(command, "config") ||
               !strcmp(command, "record") || !strcmp(command, "play") || !strcmp(command, "script");
  if (!known) {
    Usage();
    return kExitUsage;
  }
  // Plain "\n" line ends: the output is read by programs on both sides.
  _setmode(_fileno(stdout), _O_BINARY);
  Plugin plugin;
  if (!LoadPlugin(plugin)) return kExitUsage;
  if (!strcmp(command, "load")) return CommandLoad(plugin);
  if (!strcmp(command, "info")) return CommandInfo(plugin);
  if (!strcmp(command, "config")) return CommandConfig(plugin);
  if (!strcmp(command, "record")) return CommandRecord(plugin, argc, argv);
  if (!strcmp(command, "play")) return CommandPlay(plugin, argc, argv);
  return CommandScript(plugin);
}
