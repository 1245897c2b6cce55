// zelclient: the client-side counterpart of the driver, as a stand-in for
// tests and trials. See README.md.
#include <system_error>
#include <signal.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "ClientConfig.h"
#include "PlayOut.h"
#include "Server.h"
#include "Transcript.h"

int main(int argc, char** argv) {
  ClientConfig config;
  int exitCode = 0;
  if (!ParseCommandLine(argc, argv, config, exitCode)) return exitCode;

  // Blocked in every thread; the server takes them through a signalfd.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signalFd < 0) {
    perror("zelclient: signalfd");
    return 1;
  }

  if (!config.transcriptPath.empty() && !OpenTranscript(config.transcriptPath)) {
    fprintf(stderr, "zelclient: --transcript %s: cannot be written: %s\n", config.transcriptPath.c_str(),
            std::generic_category().message(errno).c_str());
    return kUsageExitCode;
  }
  SetPlayOutPath(config.playOutPath);
  int result = RunServer(config, signalFd);
  ClosePlayOut();
  CloseTranscript();
  close(signalFd);
  return result;
}
