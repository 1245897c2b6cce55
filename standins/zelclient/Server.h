// The listening socket and the connections it serves, each on its own thread.
#pragma once

#include "ClientConfig.h"

// Serves until SIGTERM or SIGINT (which the caller has blocked and hands in
// as signalFd), or until --exit-after-connections have been served. Returns
// the process's exit code.
int RunServer(const ClientConfig& config, int signalFd);
