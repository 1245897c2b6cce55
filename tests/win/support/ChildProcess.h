// Starts this test executable again as a child process (another process of
// the same Wine prefix, as another application of the same session is).
#pragma once

#include <windows.h>

#include <string>

// Runs "<this exe> <args>" and returns its exit code, or -1 when it could not
// be started or did not end within timeoutMs.
int RunSelf(const std::string& args, DWORD timeoutMs = 30000);
// The same with another executable (a Windows path): the x64 tree's build of
// a test, from the x86 tree's.
int RunProgram(const std::string& executable, const std::string& args, DWORD timeoutMs = 30000);

// Runs the command line with its standard output and error going to one
// file, waits up to timeoutMs for it to end and returns what it wrote.
// *started, when given, tells whether the process could be started.
std::string RunCapturingOutput(const std::string& commandLine, DWORD timeoutMs, bool* started = nullptr);

// The child's side: the value of "--name=value" on this process's command
// line, or empty.
std::string ChildArgument(const std::string& name);
