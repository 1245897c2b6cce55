/*
 * Builds the number options and help footers of a CLI11 command line, runs the parse and words its
 * failures. A number registered through AddNumber is checked while CLI11 parses, so a bad one
 * reaches ParseArguments as an exception, which becomes a line on standard error and kExitUsage.
 * AddHelpFooters works on the subcommands the app holds when it is called, so it comes after they
 * are added and before the parse that may print their help.
 */
#include "Options.h"

#include <cstdio>

#include "BridgeSettings.h"
#include "Commands.h"
#include "ScriptParser.h"
#include "WaveMessages.h"

// CLI11 keeps a reference to *value and the lambda below keeps `given`, so both must outlive the
// parse.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, unsigned long long* value, unsigned long long min,
                       unsigned long long max, const std::string& help, bool* given) {
  std::string wants = "wants a number from " + std::to_string(min) + " to " + std::to_string(max);
  // A transform: CLI11 converts what it leaves, so a hexadecimal number
  // becomes decimal first, and a leading 0 never means octal.
  CLI::Validator number(
      [min, max, wants](std::string& text) {
        unsigned long long parsed = 0;
        // With a range of 1 to 100, "0x10" is rewritten to "16", while "0x65" is 101 and gets the
        // `wants` text, which CLI11 reports as the error.
        if (!ParseNumber(text, &parsed) || parsed < min || parsed > max) return wants;
        text = std::to_string(parsed);
        // An empty string tells CLI11 that the text passed.
        return std::string();
      },
      std::to_string(min) + ".." + std::to_string(max));
  CLI::Option* option = command.add_option("--" + name, *value, help)->transform(number);
  // An option that is sent only when given has no default to show, and one
  // whose help says its default shows it there.
  if (given == nullptr && help.find("default") == std::string::npos) option->capture_default_str();
  // *given is only ever set to true here, so the caller has to start it at false.
  if (given != nullptr) option->each([given](const std::string&) { *given = true; });
  return option;
}

namespace {

std::string ClientFooter() {
  char host[256] = {}, port[16] = {};
  bool fromVariable = false;
  std::string where;
  if (!ReadBridgeEndpoint(host, sizeof host, port, sizeof port, &fromVariable))
    where = std::string(", which is now malformed (") + kBridgeEndpointVariable + " wants host:port)";
  else
    where = std::string(", now ") + host + ":" + port +
            (fromVariable ? "" : " (the bridge's default: the variable is not set)");
  return std::string("The plug-in's DRV_LOAD opens the channel: a client counterpart must be listening at ") +
         kBridgeEndpointVariable + where + ", as zelclient --listen HOST:PORT does (standins/zelclient/README.md).";
}

std::string ScriptFooter() {
  std::string text = "Commands, one a line ('#' starts a comment):";
  for (const std::string& name : ScriptVerbNames()) text += " " + name;
  return text + ". Their words and defaults: standins/zelhost/README.md. For instance:\n"
                "  printf 'load\\nopen in 16000\\naddbuffer 3200\\nstart\\nwait WIM_DATA 3000\\nreset in\\nclose "
                "in\\nfree\\n' "
                "| zelhost script";
}

// The command a parse error belongs to: the innermost subcommand given.
std::string CommandName(const CLI::App& app) {
  // Without a filter, get_subcommands gives those the parse has met; the loop returns in its first
  // pass, or is skipped when there are none.
  for (const CLI::App* sub : app.get_subcommands()) return "zelhost " + sub->get_name();
  return "zelhost";
}

// The words nobody took, in the order given: the first unknown option, or
// the arguments that were not expected.
std::string ExtrasText(const CLI::App& app, const CLI::ExtrasError& e) {
  std::vector<std::string> extras;
  // Words left over in a subcommand come first, then those of the app itself, then CLI11's own
  // message.
  for (const CLI::App* sub : app.get_subcommands()) extras = sub->remaining();
  if (extras.empty()) extras = app.remaining();
  if (extras.empty()) return e.what();
  // "a -x b" gives "unknown option -x"; a lone "-" counts as an argument.
  for (const std::string& word : extras)
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
  std::string text = extras.size() > 1 ? "unexpected arguments:" : "unexpected argument:";
  for (const std::string& word : extras) text += " " + word;
  return text;
}

}  // namespace

void AddHelpFooters(CLI::App& app) {
  std::string general = app.get_footer();
  // The empty filter selects every subcommand, since none has been parsed yet.
  for (CLI::App* command : app.get_subcommands({})) {
    std::string footer = ClientFooter() + "\n\n";
    if (command->get_name() == "script") footer += ScriptFooter() + "\n\n";
    command->footer(footer + general);
  }
}

// CallForHelp and ExtrasError derive from ParseError, so their handlers must stand before the
// general one. *exitCode is left untouched when the result is true.
bool ParseArguments(CLI::App& app, int argc, char** argv, int* exitCode) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // The help of the subcommand given, if any.
    fputs(app.help().c_str(), stdout);
    *exitCode = kExitOk;
    return false;
  } catch (const CLI::ExtrasError& e) {
    fprintf(stderr, "%s: %s\n", CommandName(app).c_str(), ExtrasText(app, e).c_str());
    *exitCode = kExitUsage;
    return false;
  } catch (const CLI::ParseError& e) {
    fprintf(stderr, "%s: %s\n", CommandName(app).c_str(), e.what());
    *exitCode = kExitUsage;
    return false;
  }
  return true;
}

// For frames of 4 bytes, 3 gives the message, while 0 and 4 give an empty string.
std::string BufferBelowFrame(unsigned long long bufferBytes, unsigned blockAlign, const std::string& ofWhat) {
  if (bufferBytes == 0 || bufferBytes >= blockAlign) return std::string();
  return "--buffer-bytes " + std::to_string(bufferBytes) + " is smaller than one sample frame of " + ofWhat + " (" +
         std::to_string(blockAlign) + " bytes): no buffer could hold a sample";
}

// Returns the exit code, so that a command can end with the result of this call.
int UsageError(const std::string& command, const std::string& reason) {
  fprintf(stderr, "zelhost %s: %s\n", command.c_str(), reason.c_str());
  return kExitUsage;
}
