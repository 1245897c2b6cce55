// zelwavedrv-setup: registers the host driver as a wave driver of winmm
// (install), takes it away again (remove) or tells where it is (status).
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>

#include "Drivers32.h"
#include "HostDriver.h"

namespace {

enum ExitCode {
  kDone = 0,
  kNotInstalled = 1,  // status only
  kUsage = 2,
  kRegistryFailed = 3,
  kDriverFailed = 4,
  kNoFreeSlot = 5,
};

const char* ViewName() { return kDrivers32View == KEY_WOW64_64KEY ? "64-bit" : "32-bit"; }

// DRV_INSTALL or DRV_REMOVE through the host driver, which binds the plug-in
// for it; -1 when the host driver cannot be loaded.
LRESULT SendThroughDriver(UINT message) {
  HMODULE driver = LoadLibraryW(kHostDriverFileName);
  if (!driver) {
    fprintf(stderr, "zelwavedrv-setup: cannot load %ls (error %lu)\n", kHostDriverFileName, GetLastError());
    return -1;
  }
  auto driverProc = reinterpret_cast<HOSTDRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(driver, "DriverProc")));
  LRESULT result = driverProc ? driverProc(0, nullptr, message, 0, 0) : -1;
  if (!driverProc) fprintf(stderr, "zelwavedrv-setup: %ls exports no DriverProc\n", kHostDriverFileName);
  FreeLibrary(driver);
  return result;
}

int Install() {
  WaveSlots slots = ReadWaveSlots();
  if (slots.error != ERROR_SUCCESS) {
    fprintf(stderr, "zelwavedrv-setup: cannot read Drivers32 (error %ld)\n", slots.error);
    return kRegistryFailed;
  }
  if (slots.ours >= 0) {
    printf("already installed: %ls = %ls (%s view)\n", WaveSlotName(slots.ours).c_str(), kHostDriverFileName,
           ViewName());
    return kDone;
  }
  if (slots.firstFree < 0) {
    fprintf(stderr, "zelwavedrv-setup: wave to wave%d are all taken\n", kWaveSlots - 1);
    return kNoFreeSlot;
  }
  LONG written = WriteWaveSlot(slots.firstFree);
  if (written != ERROR_SUCCESS) {
    fprintf(stderr, "zelwavedrv-setup: cannot write %ls (error %ld; an administrator's rights are needed)\n",
            WaveSlotName(slots.firstFree).c_str(), written);
    return kRegistryFailed;
  }
  LRESULT installed = SendThroughDriver(DRV_INSTALL);
  if (installed <= DRVCNF_CANCEL) {
    DeleteWaveSlot(slots.firstFree);
    fprintf(stderr, "zelwavedrv-setup: the driver refused DRV_INSTALL (%ld); %ls taken away again\n",
            static_cast<long>(installed), WaveSlotName(slots.firstFree).c_str());
    return kDriverFailed;
  }
  printf("installed: %ls = %ls (%s view)%s\n", WaveSlotName(slots.firstFree).c_str(), kHostDriverFileName, ViewName(),
         installed == DRVCNF_RESTART ? "; it takes effect after a restart" : "");
  return kDone;
}

int Remove() {
  WaveSlots slots = ReadWaveSlots();
  if (slots.error != ERROR_SUCCESS) {
    fprintf(stderr, "zelwavedrv-setup: cannot read Drivers32 (error %ld)\n", slots.error);
    return kRegistryFailed;
  }
  if (slots.ours < 0) {
    printf("not installed (%s view): nothing to remove\n", ViewName());
    return kDone;
  }
  LONG deleted = DeleteWaveSlot(slots.ours);
  if (deleted != ERROR_SUCCESS) {
    fprintf(stderr, "zelwavedrv-setup: cannot delete %ls (error %ld; an administrator's rights are needed)\n",
            WaveSlotName(slots.ours).c_str(), deleted);
    return kRegistryFailed;
  }
  LRESULT removed = SendThroughDriver(DRV_REMOVE);
  if (removed <= 0) {
    fprintf(stderr, "zelwavedrv-setup: %ls deleted, but the driver's DRV_REMOVE failed (%ld)\n",
            WaveSlotName(slots.ours).c_str(), static_cast<long>(removed));
    return kDriverFailed;
  }
  printf("removed: %ls (%s view)\n", WaveSlotName(slots.ours).c_str(), ViewName());
  return kDone;
}

int Status() {
  WaveSlots slots = ReadWaveSlots();
  if (slots.error != ERROR_SUCCESS) {
    fprintf(stderr, "zelwavedrv-setup: cannot read Drivers32 (error %ld)\n", slots.error);
    return kRegistryFailed;
  }
  if (slots.ours < 0) {
    printf("not installed (%s view)\n", ViewName());
    return kNotInstalled;
  }
  printf("installed: %ls = %ls (%s view)\n", WaveSlotName(slots.ours).c_str(), kHostDriverFileName, ViewName());
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "install") == 0) return Install();
  if (argc == 2 && strcmp(argv[1], "remove") == 0) return Remove();
  if (argc == 2 && strcmp(argv[1], "status") == 0) return Status();
  fprintf(stderr,
          "usage: zelwavedrv-setup install|remove|status\n"
          "  install  registers %ls as the first free wave driver value of Drivers32 and sends DRV_INSTALL\n"
          "  remove   deletes that value and sends DRV_REMOVE\n"
          "  status   tells which value names it (exit code 1: none)\n",
          kHostDriverFileName);
  return kUsage;
}
