#include "Options.h"

#include "WaveMessages.h"

bool ParseCommandLine(int argc, char** argv, int first, const std::set<std::string>& known, CommandLine* line,
                      std::string* error, const std::set<std::string>& switches) {
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      if (switches.count(name)) {
        line->options[name] = "1";
        continue;
      }
      if (!known.count(name)) {
        *error = "unknown option --" + name;
        return false;
      }
      if (i + 1 >= argc) {
        *error = "option --" + name + " needs a value";
        return false;
      }
      line->options[name] = argv[++i];
    } else {
      line->positional.push_back(arg);
    }
  }
  return true;
}

bool OptionNumber(const CommandLine& line, const std::string& name, unsigned long long min, unsigned long long max,
                  unsigned long long* value, std::string* error) {
  auto found = line.options.find(name);
  if (found == line.options.end()) return true;
  unsigned long long parsed = 0;
  if (!ParseNumber(found->second, &parsed) || parsed < min || parsed > max) {
    *error = "--" + name + " wants a number from " + std::to_string(min) + " to " + std::to_string(max);
    return false;
  }
  *value = parsed;
  return true;
}
