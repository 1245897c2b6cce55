// zelhost: plays the host driver's role for the plug-in. It loads
// ZELMAVROVMWareHorizonSrv.dll by name, resolves the three exports and
// drives them. See README.md for the commands.
#include <windows.h>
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
          "       zelhost config [--answer ok|cancel]\n"
          "       zelhost record OUT.wav [--rate 22050] [--bits 16] [--channels 1] [--seconds 5] [--buffers 4]\n"
          "                      [--buffer-bytes N] [--vor-level P] [--eos-level P] [--eos-time-ms T]\n"
          "                      [--granularity BYTES] [--format-query] [--query-thread MS] [--app-lock]\n"
          "       zelhost play IN.wav [--speed P] [--tone P] [--buffers 4] [--buffer-bytes N]\n"
          "                      [--format-query] [--query-thread MS] [--app-lock]\n"
          "       zelhost script < commands\n"
          "       zelhost soak [--seconds 3600] [--record-seconds 20] [--rate 16000] [--bits 16] [--channels 1]\n"
          "                    [--buffers 4] [--buffer-bytes N] [--query-thread 250] [--reset-every 3]\n"
          "                    [--reopen-ms 500] [--sample-seconds 60] [--stall-seconds 60] [--give-up-seconds 600]\n");
}

}  // namespace

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "load";
  bool known = !strcmp(command, "load") || !strcmp(command, "info") || !strcmp(command, "config") ||
               !strcmp(command, "record") || !strcmp(command, "play") || !strcmp(command, "script") ||
               !strcmp(command, "soak");
  if (!known) {
    Usage();
    return kExitUsage;
  }
  // Plain "\n" line ends: the output is read by programs on both sides.
  _setmode(_fileno(stdout), _O_BINARY);
  Plugin plugin;
  if (!LoadPlugin(plugin)) return kExitUsage;
  int code = kExitUsage;
  if (!strcmp(command, "load")) code = CommandLoad(plugin);
  else if (!strcmp(command, "info")) code = CommandInfo(plugin);
  else if (!strcmp(command, "config")) code = CommandConfig(plugin, argc, argv);
  else if (!strcmp(command, "record")) code = CommandRecord(plugin, argc, argv);
  else if (!strcmp(command, "play")) code = CommandPlay(plugin, argc, argv);
  else if (!strcmp(command, "soak")) code = CommandSoak(plugin, argc, argv);
  else code = CommandScript(plugin);
  // The plug-in's receiver thread may still be calling back (a script may
  // end with a device open). ExitProcess stops it first, before anything of
  // the host is torn down, which returning from main would do while it runs.
  fflush(stdout);
  fflush(stderr);
  ExitProcess(static_cast<UINT>(code));
}
