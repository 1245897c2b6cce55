// How soon an application hears of a client that went away: the plug-in
// loaded by name, a device opened against a peer in this process, buffers
// queued; then the peer's end of the connection is closed, so that the
// receiver thread's next read fails, and the time until the device's error
// callback is taken. Rounds for wave in and wave out; min, median, max.
//
//   lossbench [--rounds N]
#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DriverContract.h"
#include "DriverModule.h"
#include "RemoteProtocol.h"
#include "WaveFormats.h"

namespace {

LARGE_INTEGER frequency;
std::atomic<LONGLONG> errorAt{0};

LONGLONG Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

void CALLBACK OnCallback(HDRVR, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if ((message == WIM_ERR || message == WOM_ERR) && errorAt == 0) errorAt = Now();
}

// One round: milliseconds from the end of the connection to the error
// callback, or a negative value when the round could not be made.
double Round(LoopbackPeer& peer, UINT deviceType) {
  DriverModule driver;
  if (!driver.Loaded() || driver.DriverProc(DRV_LOAD) != 1) return -1;
  auto connection = peer.Accept();
  if (!connection) return -1;
  WAVEFORMATEX format = Pcm(16000);
  WAVEOPENDESC desc{};
  desc.hWave = reinterpret_cast<HWAVE>(0x1);
  desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format);
  desc.dwCallback = reinterpret_cast<DWORD_PTR>(&OnCallback);
  DWORD_PTR instance = 0;
  auto message = [&](UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    return deviceType == 1 ? driver.Wid(msg, reinterpret_cast<DWORD_PTR>(&instance), p1, p2)
                           : driver.Wod(msg, reinterpret_cast<DWORD_PTR>(&instance), p1, p2);
  };
  connection->ReadExact(ZELREMOTEHEADSHORT::kWireSize);  // REMOTE_LOAD
  // The open reads its reply synchronously: the peer answers from here
  // once the request is in.
  HANDLE answerer = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        auto c = static_cast<PeerConnection*>(p);
        auto bytes = c->ReadExact(ZELREMOTEOPEN::kWireSize);
        if (bytes.size() != ZELREMOTEOPEN::kWireSize) return 1;
        PutWireU32(bytes.data() + ZELREMOTEOPEN::kWireSize - 4, 0);  // mmResult
        c->Write(bytes);
        return 0;
      },
      connection.get(), 0, nullptr);
  DWORD openResult =
      message(deviceType == 1 ? WIDM_OPEN : WODM_OPEN, reinterpret_cast<DWORD_PTR>(&desc), CALLBACK_FUNCTION);
  WaitForSingleObject(answerer, 10000);
  CloseHandle(answerer);
  if (openResult != MMSYSERR_NOERROR) return -1;
  std::vector<std::vector<char>> data(4, std::vector<char>(3200));
  std::vector<WAVEHDR> headers(4);
  for (size_t i = 0; i < headers.size(); ++i) {
    headers[i].lpData = data[i].data();
    headers[i].dwBufferLength = static_cast<DWORD>(data[i].size());
    headers[i].dwFlags = WHDR_PREPARED;
    message(deviceType == 1 ? WIDM_ADDBUFFER : WODM_WRITE, reinterpret_cast<DWORD_PTR>(&headers[i]), sizeof(WAVEHDR));
  }
  Sleep(50);  // the receiver thread waits in its read
  errorAt = 0;
  LONGLONG closedAt = Now();
  connection->Close();
  for (int i = 0; i < 5000 && errorAt == 0; ++i) Sleep(1);
  double ms = errorAt ? static_cast<double>(errorAt - closedAt) * 1000.0 / static_cast<double>(frequency.QuadPart) : -2;
  message(deviceType == 1 ? WIDM_CLOSE : WODM_CLOSE, 0, 0);
  driver.DriverProc(DRV_FREE);
  // The close's request opened the channel again (the listener still
  // listens): that connection is not the next round's.
  while (peer.Accept(200)) {
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
  QueryPerformanceFrequency(&frequency);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  LoopbackPeer peer;
  printf("From the end of the client's connection to the device's error callback, %d rounds each:\n", rounds);
  for (UINT deviceType : {1u, 2u}) {
    std::vector<double> times;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
      double ms = Round(peer, deviceType);
      if (ms < 0)
        ++failed;
      else
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const char* name = deviceType == 1 ? "wave in  (WIM_ERR)" : "wave out (WOM_ERR)";
    if (times.empty()) {
      printf("  %s: no round completed (%d failed)\n", name, failed);
      continue;
    }
    printf("  %s: min %.2f ms, median %.2f ms, max %.2f ms (%zu rounds, %d failed)\n", name, times.front(),
           times[times.size() / 2], times.back(), times.size(), failed);
  }
  return 0;
}
