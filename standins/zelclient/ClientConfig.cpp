/*
 * Turns the command line into a ClientConfig. Plain settings go from CLI11 straight into the
 * config, while fault options land in locals first and become FaultRule entries once parsing has
 * succeeded, with SplitAfter taking the NAME:N forms apart. The play-out and record files are
 * checked next, then the formats, then the scenario, whose rules are loaded before those of the
 * options are appended. The first refusal ends the work with a message on stderr and may leave the
 * config half filled.
 */
#include "ClientConfig.h"

#include <stdio.h>

#include <CLI/CLI.hpp>

#include "PlayOut.h"
#include "RemoteProtocol.h"

namespace {

// "NAME:N" or "ID:N".
bool SplitAfter(const std::string& text, std::string& head, uint32_t& count) {
  // The last colon divides, so the head may itself hold colons: "a:b:7" gives "a:b" and 7. Text
  // without a colon, or with nothing before it, is refused.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  head = text.substr(0, colon);
  char* end = nullptr;
  unsigned long n = strtoul(text.c_str() + colon + 1, &end, 10);
  // With nothing after the colon strtoul gives 0 and stops at the terminator, so "NAME:" would
  // pass as 0 without the test of the size. "NAME:3x" stops at the x and is refused. The range
  // test keeps a larger number from being cut down to 32 bits by the cast. The head is already
  // written by then and means nothing after a false.
  if (*end != '\0' || colon + 1 == text.size() || n > UINT32_MAX) return false;
  count = (uint32_t)n;
  return true;
}

// Fills in what the faults of the command line have in common; the caller adds what its action
// needs, such as id, value or hostile. A count of 0 becomes AtOnce, so the fault holds from the
// start of the connection, while 3 becomes AfterBuffers with a count of 3.
FaultRule AfterBuffers(FaultAction action, uint32_t count, uint32_t connection) {
  FaultRule rule;
  rule.action = action;
  rule.connection = connection;
  rule.trigger = count ? FaultTrigger::AfterBuffers : FaultTrigger::AtOnce;
  rule.count = count;
  return rule;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, ClientConfig& config, int& exitCode) {
  CLI::App app{"zelclient: the client-side counterpart of the driver, for tests and trials"};
  // Options that need more than storing are collected here and turned into config entries after
  // the parse. For the counts and the delay, 0 stands for an option not given, so
  // --drop-after-messages 0 is the same as leaving it out.
  std::vector<std::string> formats, sendAfter, hostile;
  std::string scenario;
  uint32_t faultConnection = 0, disconnectAfter = 0, dropAfter = 0, replyDelay = 0;
  uint32_t openResult = 0;
  bool noCloseAck = false, wrongReply = false;

  app.add_option("--listen", config.listenAddress,
                 "IPv4 ADDRESS:PORT to listen on: an address of this machine or of its network namespace; "
                 "port 0 picks a free port, printed on stdout")
      ->capture_default_str();
  app.add_option("--port-file", config.portFile, "write the port listened on to this file");
  app.add_option("--transcript", config.transcriptPath, "append a JSON line per message to this file");
  app.add_option("--exit-after-connections", config.exitAfterConnections,
                 "end once this many connections (at least 1) have been served; without it, run until SIGTERM")
      ->check(CLI::Range(1u, UINT32_MAX));
  app.add_option("--format", formats, "supported format RATE/BITS/CHANNELS (repeatable; replaces the default list)");
  app.add_flag("--bad-format", config.badFormat, "refuse an unsupported format with WAVERR_BADFORMAT");
  // The option itself is kept because 0 is a result that can be asked for, and the value alone
  // would not tell it from an absent option.
  CLI::Option* openResultOption =
      app.add_option("--open-result", openResult, "answer every REMOTE_OPEN with this mmResult (0 to 4294967295)");
  app.add_flag("--fast", config.fast, "play and record as fast as possible instead of in real time");
  app.add_option("--device-store-ms", config.deviceStoreMs,
                 "real time: recorded sound the device holds while no buffer is queued, in ms");
  app.add_option("--vor-hold-ms", config.vorHoldMs, "VOR goes off after this long below the VOR level, in ms");
  app.add_option("--play-out", config.playOutPath,
                 "append played samples to this WAV file (created with the format of the first block played)");
  app.add_option("--record-from", config.recordSource.file, "record from this audio file");
  app.add_option("--record-signal", config.recordSource.signal, "generated record signal: speech, tone, silence")
      ->check(CLI::IsMember({"speech", "tone", "silence"}));
  app.add_option("--seed", config.recordSource.seed, "seed of the speech signal");
  app.add_flag("--loop", config.recordSource.loop, "repeat the record file");
  app.add_flag("--short-completions", config.shortCompletions,
               "complete record buffers with REMOTEWIDM_WIM_DATA_SHORT (no data)");
  app.add_option("--speed", config.speed, "playback speed until set");
  app.add_option("--tone", config.tone, "playback tone until set");
  app.add_option("--vor-level", config.vorLevel, "VOR level in percent until set");
  app.add_option("--eos-level", config.eosLevel, "EOS level in percent until set");
  app.add_option("--eos-time", config.eosTime, "EOS time in ms until set");
  app.add_option("--wave-in-devices", config.waveInDevs, "wave-in device count");
  app.add_option("--wave-out-devices", config.waveOutDevs, "wave-out device count");
  app.add_option("--scenario", scenario, "JSON file of faults")->check(CLI::ExistingFile);
  app.add_option("--fault-connection", faultConnection,
                 "the faults of the command line apply to this connection only (1 = first)");
  app.add_option("--disconnect-after-buffers", disconnectAfter, "send REMOTE_DISCONNECT after N buffers");
  app.add_option("--drop-after-messages", dropAfter, "drop the connection at the Nth message received");
  app.add_flag("--no-close-ack", noCloseAck, "never acknowledge REMOTE_CLOSE");
  app.add_option("--reply-delay", replyDelay, "wait this many ms before every reply");
  app.add_flag("--wrong-reply", wrongReply, "answer every GET with the id of another GET");
  app.add_option("--send-after-buffers", sendAfter, "MESSAGE:N sends the message after N buffers (repeatable)");
  app.add_option("--hostile", hostile, "KIND:N sends a malformed message after N buffers (repeatable)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help gives 0; every refusal the same code as the checks below.
    exitCode = app.exit(e) == 0 ? 0 : kUsageExitCode;
    return false;
  }
  // Set ahead of the checks, so that each early return below reports a refusal without setting it
  // again; only the end of the function turns it to 0.
  exitCode = kUsageExitCode;
  std::string error;
  if (!config.playOutPath.empty() && !CheckPlayOutPath(config.playOutPath, error)) {
    fprintf(stderr, "zelclient: --play-out %s\n", error.c_str());
    return false;
  }
  if (!config.recordSource.file.empty() && !CheckRecordFile(config.recordSource.file, error)) {
    fprintf(stderr, "zelclient: --record-from %s\n", error.c_str());
    return false;
  }
  if (!formats.empty()) {
    // One --format is enough to drop the whole default list. The given formats keep their order.
    config.formats.clear();
    for (const std::string& text : formats) {
      PcmFormat f;
      if (!ParsePcmFormat(text, f)) {
        fprintf(stderr, "zelclient: bad --format %s (RATE/BITS/CHANNELS, bits 8 or 16, 1 or 2 channels)\n",
                text.c_str());
        return false;
      }
      config.formats.push_back(f);
    }
  }
  if (!scenario.empty() && !LoadScenarioFile(scenario, config.faults, error)) {
    fprintf(stderr, "zelclient: %s\n", error.c_str());
    return false;
  }
  // No separate action is needed: RunPointFault gives up the device when it meets this id in a
  // Send rule. With 5, the rule has the trigger AfterBuffers and a count of 5.
  if (disconnectAfter) {
    FaultRule rule = AfterBuffers(FaultAction::Send, disconnectAfter, faultConnection);
    rule.id = REMOTE_DISCONNECT;
    config.faults.push_back(rule);
  }
  if (dropAfter) {
    // The 0 gives AtOnce only for the moment. Trigger and count are both replaced, because this
    // fault counts messages received and not buffers.
    FaultRule rule = AfterBuffers(FaultAction::Drop, 0, faultConnection);
    rule.trigger = FaultTrigger::AfterMessages;
    rule.count = dropAfter;
    config.faults.push_back(rule);
  }
  if (noCloseAck) config.faults.push_back(AfterBuffers(FaultAction::NoCloseAck, 0, faultConnection));
  if (replyDelay) {
    FaultRule rule = AfterBuffers(FaultAction::DelayReply, 0, faultConnection);
    // Milliseconds, read by DelayReply before a reply goes out.
    rule.value = replyDelay;
    config.faults.push_back(rule);
  }
  if (wrongReply) config.faults.push_back(AfterBuffers(FaultAction::WrongReply, 0, faultConnection));
  // Goes by whether the option was given, so --open-result 0 makes a rule too: it forces success
  // where --bad-format would have refused the format.
  if (openResultOption->count() > 0) {
    FaultRule rule = AfterBuffers(FaultAction::OpenResult, 0, faultConnection);
    rule.value = openResult;
    config.faults.push_back(rule);
  }
  for (const std::string& text : sendAfter) {
    std::string name;
    uint32_t count = 0;
    // Made before the text is read, since MessageIdFromText writes the id straight into the rule.
    // The count is known only afterwards, so trigger and count are set again below: N = 0 sends at
    // the start of the connection, N = 2 after two buffers.
    FaultRule rule = AfterBuffers(FaultAction::Send, 0, faultConnection);
    if (!SplitAfter(text, name, count) || !MessageIdFromText(name, rule.id)) {
      fprintf(stderr, "zelclient: bad --send-after-buffers %s (MESSAGE:N)\n", text.c_str());
      return false;
    }
    rule.trigger = count ? FaultTrigger::AfterBuffers : FaultTrigger::AtOnce;
    rule.count = count;
    config.faults.push_back(rule);
  }
  for (const std::string& text : hostile) {
    std::string kind;
    uint32_t count = 0;
    // Same course as for the sent messages, with the kind written into rule.hostile instead of an
    // id. An unknown kind is refused here, before any connection is served.
    FaultRule rule = AfterBuffers(FaultAction::Hostile, 0, faultConnection);
    if (!SplitAfter(text, kind, count) || !HostileKindFromText(kind, rule.hostile)) {
      fprintf(stderr, "zelclient: bad --hostile %s (KIND:N)\n", text.c_str());
      return false;
    }
    rule.trigger = count ? FaultTrigger::AfterBuffers : FaultTrigger::AtOnce;
    rule.count = count;
    config.faults.push_back(rule);
  }
  exitCode = 0;
  return true;
}
