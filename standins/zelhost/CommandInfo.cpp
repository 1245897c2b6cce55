/*
 * Loads the plug-in, queries its devices, formats and settings, prints a line for each answer and
 * frees it again. RunInfo sets the order; the helpers send one query each and pass text and result
 * on to Line, which decides whether the value or the error is shown. A failed query does not stop
 * the run or change the exit code; only a failed load ends it early.
 */
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Formats.h"
#include "LoadReasons.h"

namespace {

// "name: text", with the result appended when it is not MMSYSERR_NOERROR.
void Line(const char* name, const std::string& text, DWORD result) {
  // On an error the text is dropped and the result stands in its place, so callers can format
  // their value before knowing whether the query worked.
  if (result == MMSYSERR_NOERROR) {
    printf("%s: %s\n", name, text.c_str());
  } else {
    std::string why = ResultName(result);
    printf("%s: (result %lu%s%s)\n", name, result, why.empty() ? "" : " ", why.c_str());
  }
}

// Passes 0 as the second parameter, while ZelCapsLine passes the size of its DWORD there.
void ValueLine(const Plugin& plugin, Direction direction, UINT message, const char* name, const char* unit) {
  DWORD value = 0;
  DWORD result = SendWaveMessage(plugin, direction, message, 0, reinterpret_cast<DWORD_PTR>(&value), 0);
  Line(name, std::to_string(value) + unit, result);
}

void ZelCapsLine(const Plugin& plugin, Direction direction, UINT message, const char* name) {
  DWORD caps = 0;
  DWORD result = SendWaveMessage(plugin, direction, message, 0, reinterpret_cast<DWORD_PTR>(&caps), sizeof caps);
  // Room enough for "0x", 8 hex digits and the terminator, 11 characters in all.
  char text[16];
  snprintf(text, sizeof text, "0x%08lx", caps);
  Line(name, text, result);
}

// The bound matters when a name fills all MAXPNAMELEN characters and has no terminator.
std::string CapsName(const char* name) { return std::string(name, strnlen(name, MAXPNAMELEN)); }

// Which kind of process loads the plug-in: a 32-bit one loads the x86 build.
std::string ProcessKind() {
  // The pointer size settles 64-bit at once; Windows is asked only to tell a 32-bit process under
  // WOW64 from one on a 32-bit system.
  if (sizeof(void*) == 8) return "64-bit (x64)";
  BOOL wow64 = FALSE;
  // If the call fails, wow64 stays FALSE and the plain 32-bit text is used.
  IsWow64Process(GetCurrentProcess(), &wow64);
  return wow64 ? "32-bit (x86, WOW64)" : "32-bit (x86)";
}

int RunInfo(const Plugin& plugin) {
  printf("process: %s\n", ProcessKind().c_str());
  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin, &reasons);
  printf("DRV_LOAD: %lld\n", static_cast<long long>(loaded));
  PrintReasons(reasons);
  // Leaves before any query, and without sending DRV_FREE, as nothing was loaded.
  if (!loaded) return kExitFailed;

  printf("wave-in devices: %lu\n", SendWaveMessage(plugin, Direction::In, WIDM_GETNUMDEVS));
  printf("wave-out devices: %lu\n", SendWaveMessage(plugin, Direction::Out, WODM_GETNUMDEVS));

  // Zeroed, so the text below is built from defined values even when the query fails and fills
  // nothing in.
  WAVEINCAPSA inCaps{};
  DWORD result =
      SendWaveMessage(plugin, Direction::In, WIDM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&inCaps), sizeof inCaps);
  char text[256];
  snprintf(text, sizeof text, "\"%s\", mid %u, pid %u, version %u, formats 0x%08lx, channels %u",
           CapsName(inCaps.szPname).c_str(), inCaps.wMid, inCaps.wPid, inCaps.vDriverVersion, inCaps.dwFormats,
           inCaps.wChannels);
  Line("wave-in capabilities", text, result);

  WAVEOUTCAPSA outCaps{};
  result = SendWaveMessage(plugin, Direction::Out, WODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&outCaps),
                           sizeof outCaps);
  snprintf(text, sizeof text, "\"%s\", mid %u, pid %u, version %u, formats 0x%08lx, channels %u, support 0x%08lx",
           CapsName(outCaps.szPname).c_str(), outCaps.wMid, outCaps.wPid, outCaps.vDriverVersion, outCaps.dwFormats,
           outCaps.wChannels, outCaps.dwSupport);
  Line("wave-out capabilities", text, result);

  ZelCapsLine(plugin, Direction::In, WIDM_GETZELCAPS, "wave-in extension capabilities");
  ZelCapsLine(plugin, Direction::Out, WODM_GETZELCAPS, "wave-out extension capabilities");

  WAVEFORMATEX format{};
  result =
      SendWaveMessage(plugin, Direction::In, WIDM_GETFORMAT, 0, reinterpret_cast<DWORD_PTR>(&format), sizeof format);
  // The plug-in answers MMSYSERR_READERROR while neither its settings nor the
  // system's audio settings hold a format (the dialog stores one).
  if (result == MMSYSERR_READERROR)
    printf("preferred recording format: no preferred format stored yet (result %lu %s)\n", result,
           ResultName(result).c_str());
  else
    Line("preferred recording format", FormatText(format), result);

  ValueLine(plugin, Direction::In, WIDM_GETBUFFERSIZE, "buffer size", "");
  ValueLine(plugin, Direction::In, WIDM_GETVORLEVEL, "VOR level", " %");
  ValueLine(plugin, Direction::In, WIDM_GETEOSLEVEL, "EOS level", " %");

  MMTIME eos{};
  // Set before the query because wType names the unit asked for. The answer may come back in
  // another one, so the line prints " ms" only if wType is still TIME_MS and the type number
  // otherwise.
  eos.wType = TIME_MS;
  result = SendWaveMessage(plugin, Direction::In, WIDM_GETEOSTIME, 0, reinterpret_cast<DWORD_PTR>(&eos), sizeof eos);
  Line("EOS time",
       std::to_string(eos.u.ms) + (eos.wType == TIME_MS ? " ms" : " (type " + std::to_string(eos.wType) + ")"), result);

  ValueLine(plugin, Direction::Out, WODM_GETSPEED, "speed", " %");
  ValueLine(plugin, Direction::Out, WODM_GETTONE, "tone", " %");
  ValueLine(plugin, Direction::In, WIDM_GETSIGNAL, "signal", "");
  ValueLine(plugin, Direction::In, WIDM_GETPEAK, "peak", "");

  LRESULT freed = SendDriverMessage(plugin, DRV_FREE);
  printf("DRV_FREE: %lld\n", static_cast<long long>(freed));
  return kExitOk;
}

}  // namespace

CommandRun AddInfoCommand(CLI::App& app) {
  app.add_subcommand("info", "DRV_LOAD, then what the plug-in reports of its devices and settings, DRV_FREE");
  // The subcommand has no options to capture, so the plain function serves as the CommandRun.
  return RunInfo;
}
