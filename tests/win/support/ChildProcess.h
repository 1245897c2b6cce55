// Starts this test executable again as a child process (another process of
// the same Wine prefix, as another application of the same session is).
#pragma once

#include <windows.h>

#include <string>

// Runs "<this exe> <args>" and returns its exit code, or -1 when it could not
// be started or did not end within timeoutMs.
int RunSelf(const std::string& args, DWORD timeoutMs = 30000);

// The child's side: the value of "--name=value" on this process's command
// line, or empty.
std::string ChildArgument(const std::string& name);
