// Everything the stand-in is told on its command line and in its scenario.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "AudioSource.h"
#include "Faults.h"
#include "FormatNegotiation.h"

struct ClientConfig {
  std::string listenAddress = "127.0.0.1:47470";
  std::string portFile;
  std::string transcriptPath;
  std::string playOutPath;
  RecordSourceSettings recordSource;
  // Play and record as fast as the server goes: the record source waits
  // for buffers, so what is recorded is the source exactly, whatever the
  // pace. Otherwise the device keeps time (see deviceStoreMs).
  bool fast = false;
  // Real time: recorded sound that finds no buffer waits in the device's
  // store of this length; beyond it, it is lost.
  uint32_t deviceStoreMs = 2000;
  // VOR goes off only after the level has stayed below the VOR level this long.
  uint32_t vorHoldMs = 500;
  bool shortCompletions = false;
  bool badFormat = false;  // an unsupported open gets WAVERR_BADFORMAT, not the nearest format
  uint32_t exitAfterConnections = 0;
  std::vector<PcmFormat> formats = DefaultFormats();
  uint32_t speed = 50;
  uint32_t tone = 50;
  uint32_t vorLevel = 10;
  uint32_t eosLevel = 5;
  uint32_t eosTime = 1000;
  uint32_t waveInDevs = 1;
  uint32_t waveOutDevs = 1;
  std::vector<FaultRule> faults;
};

// The exit code of every refusal at the start: a bad option or value, a
// file or address named on the command line that cannot be used.
constexpr int kUsageExitCode = 2;

// False with exitCode set when the program should end at once: 0 after
// --help, kUsageExitCode after a refusal reported on stderr. The files that
// --play-out, --record-from and --scenario name are checked here.
bool ParseCommandLine(int argc, char** argv, ClientConfig& config, int& exitCode);
