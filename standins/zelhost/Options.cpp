#include "Options.h"

#include <cstdio>

#include "Commands.h"
#include "WaveMessages.h"

CLI::Option* AddNumber(CLI::App& command, const std::string& name, unsigned long long* value, unsigned long long min,
                       unsigned long long max, const std::string& help, bool* given) {
  std::string wants = "wants a number from " + std::to_string(min) + " to " + std::to_string(max);
  // A transform: CLI11 converts what it leaves, so a hexadecimal number
  // becomes decimal first, and a leading 0 never means octal.
  CLI::Validator number(
      [min, max, wants](std::string& text) {
        unsigned long long parsed = 0;
        if (!ParseNumber(text, &parsed) || parsed < min || parsed > max) return wants;
        text = std::to_string(parsed);
        return std::string();
      },
      std::to_string(min) + ".." + std::to_string(max));
  CLI::Option* option = command.add_option("--" + name, *value, help)->transform(number);
  if (given != nullptr) option->each([given](const std::string&) { *given = true; });
  return option;
}

namespace {

// The command a parse error belongs to: the innermost subcommand given.
std::string CommandName(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) return "zelhost " + sub->get_name();
  return "zelhost";
}

// The words nobody took, in the order given: the first unknown option, or
// the arguments that were not expected.
std::string ExtrasText(const CLI::App& app, const CLI::ExtrasError& e) {
  std::vector<std::string> extras;
  for (const CLI::App* sub : app.get_subcommands()) extras = sub->remaining();
  if (extras.empty()) extras = app.remaining();
  if (extras.empty()) return e.what();
  for (const std::string& word : extras)
    if (word.size() > 1 && word[0] == '-') return "unknown option " + word;
  std::string text = extras.size() > 1 ? "unexpected arguments:" : "unexpected argument:";
  for (const std::string& word : extras) text += " " + word;
  return text;
}

}  // namespace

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

int UsageError(const std::string& command, const std::string& reason) {
  fprintf(stderr, "zelhost %s: %s\n", command.c_str(), reason.c_str());
  return kExitUsage;
}
