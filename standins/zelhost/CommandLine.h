// zelhost's words in and its lines out as UTF-8, whatever the code page.
#pragma once

#include <string>
#include <vector>

// The words of the command line (wmain's), in UTF-8.
std::vector<std::string> Utf8Words(int argc, wchar_t** argv);

// Standard output and error take UTF-8 bytes as they are and end lines in
// "\n" alone, on a console (as UTF-8) and into a pipe or a file alike: the
// output is read by programs on both sides.
void UseUtf8Output();
