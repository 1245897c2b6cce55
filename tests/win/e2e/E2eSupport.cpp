/*
 * Lets the end-to-end tests drive the plug-in in two ways: through a separate host process that
 * takes script commands, or by calling the driver's exports in this process. A script command and
 * its result travel as lines, and Run keeps what it reads so that callbacks can be looked up
 * afterwards. On the direct path Open obtains the instance value that later messages carry, and
 * returned headers are matched by address against what CallbackRecorder saw. Both waits poll.
 */
#include "E2eSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

bool Has(const std::string& text, const std::string& fragment) { return text.find(fragment) != std::string::npos; }

ScratchFile::ScratchFile(const std::string& name) {
  folder_ = NewUnixScratchFolder("zel-e2e");
  unix_ = folder_ + "/" + name;
  windows_ = WindowsPathOf(unix_);
}

ScratchFile::~ScratchFile() {
  // Setting the variable to any value keeps the files. Otherwise the file goes first, because
  // RemoveDirectoryA removes only an empty folder.
  if (getenv("ZEL_KEEP_TEST_LOGS")) return;
  DeleteFileA(windows_.c_str());
  RemoveDirectoryA(WindowsPathOf(folder_).c_str());
}

bool ScratchFile::Write(const std::string& text) const { return Write(std::vector<uint8_t>(text.begin(), text.end())); }

bool ScratchFile::Write(const std::vector<uint8_t>& bytes) const {
  // Without binary mode each 0x0A byte would gain a 0x0D in front and shift the samples of a WAV
  // image.
  std::ofstream out(windows_, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::vector<uint8_t> WavImage(const PcmFormat& format, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> image = WavHeader(format, static_cast<uint32_t>(data.size()));
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

std::vector<uint8_t> Ramp16(size_t samples, int step) {
  std::vector<uint8_t> data(samples * 2);
  for (size_t i = 0; i < samples; ++i) {
    // With step 7, sample 4571 is 31997 - 16000 = 15997 and sample 4572 wraps to 4 - 16000 =
    // -15996.
    int16_t v = static_cast<int16_t>(static_cast<long>((i * step) % 32000) - 16000);
    data[2 * i] = static_cast<uint8_t>(v);
    data[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
  }
  return data;
}

// The client comes first: it points this process's bridge settings, which
// zelhost inherits, at itself.
ScriptSession::ScriptSession(const std::string& clientOptions) : client(clientOptions) {
  // Without a client host_ stays null, so Started() is false and Run and Quit return at once.
  if (client.Started()) host_ = std::make_unique<HostProcess>("script");
}

// Members go in reverse order of declaration, so the host is destroyed before the client it talks
// to.
ScriptSession::~ScriptSession() = default;

std::string ScriptSession::Run(const std::string& command, DWORD timeoutMs) {
  if (!Started()) return {};
  host_->Send(command);
  // The time-out is given afresh to each line, so a command with many callbacks may take longer in
  // total. Lines that arrive after the result wait for the next Run.
  for (std::string line = host_->ReadLine(timeoutMs); !line.empty(); line = host_->ReadLine(timeoutMs)) {
    output_.push_back(line);
    if (HasKey(line, "cmd")) return line;
  }
  return {};
}

std::vector<std::string> ScriptSession::Callbacks(const std::string& name) const {
  std::vector<std::string> found;
  for (const std::string& line : output_)
    if (HasFields(line, {{"callback", name}})) found.push_back(line);
  return found;
}

int ScriptSession::Quit() {
  if (!Started()) return -1;
  Run("quit");
  return host_->ExitCode();
}

std::vector<std::string> Messages(const ClientProcess& client, const std::string& dir, const std::string& name) {
  return client.TranscriptWith({"\"dir\":\"" + dir + "\"", "\"name\":\"" + name + "\""});
}

bool WaitForMessages(const ClientProcess& client, const std::string& dir, const std::string& name, size_t n,
                     DWORD timeoutMs) {
  DWORD start = GetTickCount();
  do {
    if (Messages(client, dir, name).size() >= n) return true;
    // The unsigned difference in the loop condition survives a wrap of the tick count: from
    // 0xFFFFFFF0 to 0x10 is 32 ms.
    Sleep(10);
  } while (GetTickCount() - start < timeoutMs);
  return false;
}

// The recorder is shared by the whole process, so creating a device drops the callbacks recorded
// for an earlier one.
DirectDevice::DirectDevice(UINT deviceType) : type_(deviceType) { CallbackRecorder::Instance().Clear(); }

DirectDevice::~DirectDevice() {
  if (loaded_) driver.DriverProc(DRV_FREE);
}

bool DirectDevice::Load() {
  loaded_ = driver.Loaded() && driver.DriverProc(DRV_LOAD) == 1;
  return loaded_;
}

DWORD DirectDevice::Message(UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
  return type_ == 1 ? driver.Wid(msg, instance_, p1, p2) : driver.Wod(msg, instance_, p1, p2);
}

MMRESULT DirectDevice::Open(const WAVEFORMATEX& wanted) {
  // desc_ points at this copy, so the caller may pass a temporary.
  format = wanted;
  desc_ = WAVEOPENDESC{};
  desc_.hWave = reinterpret_cast<HWAVE>(static_cast<uintptr_t>(0x5150 + type_));
  desc_.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format);
  desc_.dwCallback = CallbackRecorder::Callback();
  desc_.dwInstance = 0xC0FFEE;
  UINT msg = type_ == 1 ? WIDM_OPEN : WODM_OPEN;
  // The open message carries the address of this slot, where the driver leaves its instance value;
  // later messages carry the value itself.
  DWORD_PTR slot = 0;
  DWORD_PTR user = reinterpret_cast<DWORD_PTR>(&slot);
  MMRESULT result = type_ == 1 ? driver.Wid(msg, user, reinterpret_cast<DWORD_PTR>(&desc_), CallbackRecorder::kFlags)
                               : driver.Wod(msg, user, reinterpret_cast<DWORD_PTR>(&desc_), CallbackRecorder::kFlags);
  instance_ = slot;
  return result;
}

MMRESULT DirectDevice::Close() { return Message(type_ == 1 ? WIDM_CLOSE : WODM_CLOSE); }

size_t DirectDevice::Add(size_t bytes, uint8_t fill, MMRESULT* result) {
  auto buffer = std::make_unique<Buffer>();
  buffer->data.assign(bytes, fill);
  buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
  buffer->header.dwBufferLength = static_cast<DWORD>(bytes);
  // The calls bypass winmm, which would otherwise set these flags.
  buffer->header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
  // Stored before the call, since a callback may return the header before Message does. Each
  // buffer has its own allocation, so its header keeps its address when the vector grows. A
  // refused buffer stays and keeps its index.
  buffers_.push_back(std::move(buffer));
  WAVEHDR* header = &buffers_.back()->header;
  MMRESULT r = Message(type_ == 1 ? WIDM_ADDBUFFER : WODM_WRITE, reinterpret_cast<DWORD_PTR>(header), sizeof(WAVEHDR));
  if (result) *result = r;
  return buffers_.size() - 1;
}

MMRESULT DirectDevice::Start() { return Message(WIDM_START); }

MMRESULT DirectDevice::Reset() { return Message(type_ == 1 ? WIDM_RESET : WODM_RESET); }

MMRESULT DirectDevice::Position(UINT type, MMTIME* time) {
  *time = MMTIME{};
  time->wType = type;
  return Message(type_ == 1 ? WIDM_GETPOS : WODM_GETPOS, reinterpret_cast<DWORD_PTR>(time), sizeof(MMTIME));
}

long DirectDevice::IndexOf(DWORD_PTR header) const {
  for (size_t i = 0; i < buffers_.size(); ++i)
    if (reinterpret_cast<DWORD_PTR>(&buffers_[i]->header) == header) return static_cast<long>(i);
  return -1;
}

// A header returned twice is listed twice, so a double return shows.
std::vector<long> DirectDevice::Returns() const {
  UINT returned = type_ == 1 ? WIM_DATA : WOM_DONE;
  std::vector<long> indexes;
  for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
    if (call.message == returned) indexes.push_back(IndexOf(call.param1));
  return indexes;
}

bool DirectDevice::WaitForReturns(size_t n, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  do {
    if (Returns().size() >= n) return true;
    Sleep(5);
  } while (GetTickCount() - start < timeoutMs);
  // One more look, so a return that came during the last sleep still counts.
  return Returns().size() >= n;
}
