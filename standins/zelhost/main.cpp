// zelhost: plays the host driver's role for the plug-in. It loads
// ZELMAVROVMWareHorizonSrv.dll by name, resolves the three exports and
// drives them. See README.md for the commands.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "Options.h"

namespace {

int Run(int argc, char** argv) {
  CLI::App app{"zelhost: the host driver's stand-in; loads ZELMAVROVMWareHorizonSrv.dll and drives it"};
  app.name("zelhost");
  // Before the commands, which take it over: "/tmp/x.wav" is a file, not an option.
  app.allow_windows_style_options(false);
  app.footer("With no command zelhost runs load. zelhost COMMAND --help shows a command's options.");
  app.require_subcommand(0, 1);
  std::map<std::string, CommandRun> commands = {{"load", AddLoadCommand(app)},     {"info", AddInfoCommand(app)},
                                                {"config", AddConfigCommand(app)}, {"record", AddRecordCommand(app)},
                                                {"play", AddPlayCommand(app)},     {"script", AddScriptCommand(app)},
                                                {"soak", AddSoakCommand(app)}};
  AddHelpFooters(app);
  if (argc > 1 && argv[1][0] != '-' && !commands.count(argv[1])) {
    fprintf(stderr, "zelhost: unknown command '%s'\n\n%s", argv[1], app.help().c_str());
    return kExitUsage;
  }
  int code = kExitUsage;
  if (!ParseArguments(app, argc, argv, &code)) return code;
  std::string command = app.get_subcommands().empty() ? "load" : app.get_subcommands().front()->get_name();

  Plugin plugin;
  if (!LoadPlugin(plugin)) return kExitUsage;
  code = commands.at(command)(plugin);
  // The plug-in's receiver thread may still be calling back (a script may
  // end with a device open). ExitProcess stops it first, before anything of
  // the host is torn down, which returning from main would do while it runs.
  fflush(stdout);
  fflush(stderr);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  UseUtf8Output();
  try {
    std::vector<std::string> words = Utf8Words(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(words.size());
    for (std::string& word : words) pointers.push_back(&word[0]);
    return Run(argc, pointers.data());
  } catch (const std::exception& e) {
    fprintf(stderr, "zelhost: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "zelhost: an unexpected error\n");
  }
  return 1;
}
