// The command line of one zelhost command: positional arguments and
// "--name value" options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

struct CommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

// Parses argv[first..argc); an option outside `known` and `switches` or
// one of `known` without a value is an error. A switch takes no value; a
// given one is stored with the value "1".
bool ParseCommandLine(int argc, char** argv, int first, const std::set<std::string>& known, CommandLine* line,
                      std::string* error, const std::set<std::string>& switches = {});

// The option's number in [min, max]; *value keeps its default when the
// option is absent.
bool OptionNumber(const CommandLine& line, const std::string& name, unsigned long long min, unsigned long long max,
                  unsigned long long* value, std::string* error);
