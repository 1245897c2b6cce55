/*
 * Converts the command-line words one by one in their order and puts both output streams in binary
 * mode, so the runtime adds no carriage returns.
 */
#include "CommandLine.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "Paths.h"

std::vector<std::string> Utf8Words(int argc, wchar_t** argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) words.push_back(Utf8Text(argv[i]));
  return words;
}

void UseUtf8Output() {
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}
