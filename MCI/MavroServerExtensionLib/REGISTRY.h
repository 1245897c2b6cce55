// The driver's settings keys under HKEY_CURRENT_USER. A setting belongs to a
// service: the playback key or the record key. Every operation opens the key,
// does one thing and closes it again.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#define REGSERVICE_PLAYBACK 1
#define REGSERVICE_RECORD 2

#define REGERR_NOERROR 0
#define REGERR_BADSERVICE 2
#define REGERR_OPENKEY 3
#define REGERR_SETVALUE 5
#define REGERR_QUERYVALUE 6

// The machine-wide keys (the Run key of the autostart value, the
// WaveOutVolRedirect switch) are opened in the 64-bit view from either kind
// of process: a 32-bit process would otherwise be redirected to the 32-bit
// view (Wow6432Node), which the 64-bit driver and the companion never see.
constexpr REGSAM kMachineKeyView = KEY_WOW64_64KEY;

// Buffersize, the recording buffers' size class: 1 to 5. A value that cannot
// be read as a number, or lies outside, counts as the default.
constexpr DWORD kBufferSizeMin = 1;
constexpr DWORD kBufferSizeMax = 5;
constexpr DWORD kBufferSizeDefault = 1;

// The recording format that means "none chosen": every field 0.
extern const WAVEFORMATEX NoFormat;

// The key path of a service below HKEY_CURRENT_USER, or null for an unknown service.
const char* RegKeyPath(DWORD service);

// On REGERR_NOERROR the caller owns *key and closes it.
DWORD OpenRegKey(DWORD service, HKEY* key);
// *size is the buffer's size in, the value's size out. The type is not checked.
DWORD ReadRegValue(DWORD service, const char* name, void* buffer, DWORD* size);
// A 32-bit number: REGERR_QUERYVALUE unless the value holds exactly 4 bytes of
// REG_DWORD or REG_BINARY (absent, text, a REG_QWORD, shorter or longer).
DWORD ReadRegDword(DWORD service, const char* name, DWORD* value);
DWORD WriteRegValue(DWORD service, const char* name, DWORD type, const void* data, DWORD size);
// REGERR_NOERROR when the service's key exists and opens; its values are not looked at.
DWORD ValidateRegKey(DWORD service);
