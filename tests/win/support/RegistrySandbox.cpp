/*
 * Saves registry keys when constructed and restores them when destroyed. Each guarded key that
 * exists is copied to a numbered key below kBackupRoot in HKEY_CURRENT_USER; one that does not
 * exist is merely noted as absent. The destructor deletes whatever the test left, copies the
 * backup in and removes it. The backups live in the registry, so they outlast a process that ends
 * without running the destructor.
 */
#include "RegistrySandbox.h"

#include <cstdio>

const wchar_t* const RegistrySandbox::kPlaybackKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Volume Control\\Quendal Extensions Playback";
const wchar_t* const RegistrySandbox::kRecordKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Volume Control\\Quendal Extensions Record";
const wchar_t* const RegistrySandbox::kVolumeControlKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Volume Control";
const wchar_t* const RegistrySandbox::kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const RegistrySandbox::kMachineSwitchKey = L"SOFTWARE\\Quendal Zuzidi";
const wchar_t* const RegistrySandbox::kAudioKey = L"Software\\Microsoft\\Multimedia\\Audio";

namespace {
const wchar_t* const kBackupRoot = L"Software\\ZelTestBackup";
// The driver opens the machine-wide keys in the 64-bit view from a 32-bit
// process too; the sandbox looks at the same view (HKEY_CURRENT_USER has one).
constexpr REGSAM kView = KEY_WOW64_64KEY;
}  // namespace

bool RegistrySandbox::Exists(HKEY root, const std::wstring& path) {
  HKEY key;
  // A key that cannot be opened for reading counts as absent, whatever the reason.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | kView, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool RegistrySandbox::DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | kView, &key) == ERROR_SUCCESS) {
    // With no subkey named, this empties the key but leaves the key itself, which RegDeleteKeyExW
    // removes below. The result comes from looking again, so deleting a key that was never there
    // also counts as success.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(root, path.c_str(), kView, 0);
  return !Exists(root, path);
}

RegistrySandbox::RegistrySandbox(std::vector<Key> keys) {
  for (auto& k : keys) {
    Saved s{k, Exists(k.root, k.path), {}};
    if (s.existed) {
      static LONG backups = 0;
      wchar_t name[96];
      // Process id and counter keep backups apart, both between test processes and between
      // sandboxes in one process: process 1234 makes 1234-1, then 1234-2.
      swprintf(name, 96, L"%ls\\%lu-%ld", kBackupRoot, GetCurrentProcessId(), InterlockedIncrement(&backups));
      s.backup = name;
      HKEY source, target;
      RegOpenKeyExW(k.root, k.path.c_str(), 0, KEY_READ | kView, &source);
      RegCreateKeyExW(HKEY_CURRENT_USER, s.backup.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr);
      RegCopyTreeW(source, nullptr, target);
      RegCloseKey(source);
      RegCloseKey(target);
    }
    // Absent keys are stored too, as the destructor has to delete them if the test created them.
    saved_.push_back(s);
  }
}

RegistrySandbox::~RegistrySandbox() {
  // Goes backwards, so where guarded keys overlap, the one saved first is restored last and
  // decides the final state.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    // The copy below only adds and overwrites; without the deletion, values the test had added
    // would stay.
    DeleteTree(it->key.root, it->key.path);
    if (!it->existed) continue;
    HKEY source, target;
    RegOpenKeyExW(HKEY_CURRENT_USER, it->backup.c_str(), 0, KEY_READ, &source);
    RegCreateKeyExW(it->key.root, it->key.path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, &target,
                    nullptr);
    RegCopyTreeW(source, nullptr, target);
    RegCloseKey(source);
    RegCloseKey(target);
    DeleteTree(HKEY_CURRENT_USER, it->backup);
  }
  HKEY root;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kBackupRoot, 0, KEY_READ, &root) == ERROR_SUCCESS) {
    DWORD subkeys = 0;
    RegQueryInfoKeyW(root, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(root);
    // Other sandboxes may still have backups here, so the root goes only once it is empty.
    if (subkeys == 0) RegDeleteKeyW(HKEY_CURRENT_USER, kBackupRoot);
  }
}

RegistrySandbox RegistrySandbox::ForDriver() {
  // The driver creates its keys below "Volume Control": guard that whole key.
  return RegistrySandbox({{HKEY_CURRENT_USER, kVolumeControlKey},
                          {HKEY_CURRENT_USER, kAudioKey},
                          {HKEY_LOCAL_MACHINE, kMachineSwitchKey}});
}
