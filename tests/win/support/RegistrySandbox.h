// Keeps registry keys as a test found them: each key is copied aside before
// the test and put back (or removed again) afterwards. The prefix registry is
// persistent, so every test that touches a key guards it with this.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class RegistrySandbox {
 public:
  struct Key {
    HKEY root;
    std::wstring path;
  };
  explicit RegistrySandbox(std::vector<Key> keys);
  ~RegistrySandbox();

  // Deletes a key with everything below it; true when it is gone afterwards.
  static bool DeleteTree(HKEY root, const std::wstring& path);
  static bool Exists(HKEY root, const std::wstring& path);

  // The driver's own keys.
  static const wchar_t* const kPlaybackKey;
  static const wchar_t* const kRecordKey;
  static const wchar_t* const kVolumeControlKey;
  static const wchar_t* const kRunKey;
  static const wchar_t* const kMachineSwitchKey;
  static const wchar_t* const kAudioKey;
  static RegistrySandbox ForDriver();

 private:
  struct Saved {
    Key key;
    bool existed;
    std::wstring backup;
  };
  std::vector<Saved> saved_;
};
