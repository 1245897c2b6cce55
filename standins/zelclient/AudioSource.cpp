/*
 * Produces the sound for a recording, either generated or read from a file, as sample bytes in the
 * negotiated format. MakeRecordSource picks the source; callers then pull bytes through Read,
 * which asks the derived class for float frames and converts them. Generated sources compute one
 * mono sample at a time and never end. A file source passes blocks through a pending buffer and,
 * if the rates differ, a resampler, and returns short once the input is used up. The sources keep
 * their position between calls and take no lock.
 */
#include "AudioSource.h"

#include <system_error>
#include <errno.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <samplerate.h>
#include <sndfile.h>

#include <random>
#include <vector>

namespace {

long Clamp(long v, long low, long high) { return v < low ? low : v > high ? high : v; }

// Sources deliver float frames in [-1, 1] at the negotiated rate and channel
// count; the base class turns them into the negotiated sample bytes.
class FrameSource : public AudioSource {
 public:
  explicit FrameSource(const ZELWAVEFORMAT& format) : format_(format) {}

  size_t Read(uint8_t* out, size_t bytes) override {
    size_t frameBytes = format_.nBlockAlign;
    // Only whole frames are delivered: 1003 bytes at 4 bytes per frame give 250 frames, and the
    // return value is at most 1000.
    size_t frames = frameBytes ? bytes / frameBytes : 0;
    frames_.resize(frames * format_.nChannels);
    size_t got = ReadFrames(frames_.data(), frames);
    size_t samples = got * format_.nChannels;
    // The scale is libsndfile's (1/128 and 1/32768 per step), so a file
    // already in the negotiated format comes out with its very samples.
    for (size_t i = 0; i < samples; ++i) {
      if (format_.wBitsPerSample == 8) {
        // 8-bit samples are unsigned around 128: 0.5 becomes 64 + 128 = 192, and 1.0 is clamped
        // from 128 to 127, giving 255.
        out[i] = (uint8_t)(Clamp(lrintf(frames_[i] * 128.0f), -128, 127) + 128);
      } else {
        PutWireU16(out + 2 * i, (uint16_t)(int16_t)Clamp(lrintf(frames_[i] * 32768.0f), -32768, 32767));
      }
    }
    return got * frameBytes;
  }

 protected:
  // Fewer than asked only at the end.
  virtual size_t ReadFrames(float* out, size_t frames) = 0;
  ZELWAVEFORMAT format_;

 private:
  std::vector<float> frames_;
};

// A mono generator, copied to every channel.
class GeneratedSource : public FrameSource {
 public:
  using FrameSource::FrameSource;

 protected:
  size_t ReadFrames(float* out, size_t frames) override {
    for (size_t f = 0; f < frames; ++f) {
      float v = Next();
      for (uint16_t c = 0; c < format_.nChannels; ++c) out[f * format_.nChannels + c] = v;
    }
    return frames;
  }
  virtual float Next() = 0;
};

class SilenceSource : public GeneratedSource {
 public:
  using GeneratedSource::GeneratedSource;

 protected:
  float Next() override { return 0.0f; }
};

// 440 Hz at half of full scale.
class ToneSource : public GeneratedSource {
 public:
  using GeneratedSource::GeneratedSource;

 protected:
  float Next() override {
    float v = 0.5f * (float)sin(phase_);
    // At 48000 Hz each sample advances the phase by about 0.0576, so a period takes about 109
    // samples. Keeping the phase across calls joins successive reads without a click.
    phase_ += 2 * M_PI * 440.0 / format_.nSamplesPerSec;
    if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
    return v;
  }

 private:
  double phase_ = 0;
};

// Bursts of voiced sound (a fundamental of 100 to 220 Hz with two
// harmonics, a syllable rhythm of 4 Hz, 20 ms attack and release; 0.6 to
// 1.8 s long, amplitude 0.45 to 0.7) between near-silent pauses of 0.2 to
// 1.8 s; it starts with a pause of 0.3 s. The same seed gives the same
// sound.
class SpeechSource : public GeneratedSource {
 public:
  SpeechSource(const ZELWAVEFORMAT& format, uint32_t seed) : GeneratedSource(format), random_(seed) {
    StartSegment(false, 0.3);
  }

 protected:
  float Next() override {
    if (remaining_ == 0) {
      if (burst_) {
        StartSegment(false, Uniform(0.2, 1.8));
      } else {
        StartSegment(true, Uniform(0.6, 1.8));
      }
    }
    --remaining_;
    double t = (double)elapsed_++ / format_.nSamplesPerSec;
    // One random number is drawn per sample, in bursts and pauses alike. The segment lengths
    // therefore depend on the sample rate as well as the seed.
    double noise = (Uniform(-1.0, 1.0)) * 0.001;
    if (!burst_) return (float)noise;
    // The distance in seconds to the nearer end of the burst; 10 ms from either end, the first
    // factor of the envelope is 0.01 / 0.02 = 0.5.
    double edge = fmin(t, (double)remaining_ / format_.nSamplesPerSec);
    double envelope = fmin(1.0, edge / 0.02) * (0.8 + 0.2 * sin(2 * M_PI * 4.0 * t));
    double f0 = pitch_ * (1.0 + 0.05 * sin(2 * M_PI * 1.5 * t));
    phase_ += 2 * M_PI * f0 / format_.nSamplesPerSec;
    if (phase_ > 2 * M_PI) phase_ -= 2 * M_PI;
    // The weights add up to 1, so the sum stays within [-1, 1]. Whole multiples of the phase also
    // keep the wrap above inaudible.
    double voiced = 0.6 * sin(phase_) + 0.3 * sin(2 * phase_) + 0.1 * sin(3 * phase_);
    return (float)(amplitude_ * envelope * voiced + noise);
  }

 private:
  double Uniform(double low, double high) { return low + (high - low) * ((double)random_() / 4294967296.0); }
  void StartSegment(bool burst, double seconds) {
    burst_ = burst;
    remaining_ = (uint64_t)(seconds * format_.nSamplesPerSec);
    // Next decrements before it looks again, so a segment of 0 samples would wrap the unsigned
    // counter and practically never end.
    if (remaining_ == 0) remaining_ = 1;
    elapsed_ = 0;
    pitch_ = Uniform(100.0, 220.0);
    amplitude_ = Uniform(0.45, 0.7);
  }

  std::mt19937 random_;
  bool burst_ = false;
  uint64_t remaining_ = 0;
  uint64_t elapsed_ = 0;
  double phase_ = 0;
  double pitch_ = 150;
  double amplitude_ = 0.5;
};

// A file of any type libsndfile reads, mixed to the negotiated channel count
// (to mono: the mean of all channels; from mono: copied to each; otherwise
// the first channels) and resampled with libsamplerate.
class FileSource : public FrameSource {
 public:
  // Takes ownership of the open file and closes it in the destructor. Init must succeed before the
  // first read.
  FileSource(const ZELWAVEFORMAT& format, SNDFILE* file, const SF_INFO& info, bool loop)
      : FrameSource(format), file_(file), info_(info), loop_(loop) {}
  ~FileSource() override {
    if (resampler_ != nullptr) src_delete(resampler_);
    sf_close(file_);
  }

  bool Init(std::string& error) {
    // With equal rates the resampler stays null, which ReadFrames takes as the sign to copy frames
    // straight through.
    if (info_.samplerate == (int)format_.nSamplesPerSec) return true;
    int status = 0;
    resampler_ = src_new(SRC_SINC_MEDIUM_QUALITY, format_.nChannels, &status);
    if (resampler_ == nullptr) {
      error = src_strerror(status);
      return false;
    }
    return true;
  }

 protected:
  // Loops until the request is filled or the source has ended, refilling the pending buffer only
  // when it is empty. What a call does not use stays there for the next one.
  size_t ReadFrames(float* out, size_t frames) override {
    size_t produced = 0;
    uint16_t channels = format_.nChannels;
    while (produced < frames && !ended_) {
      if (pending_.empty() && !inputEnded_) FillPending();
      size_t pendingFrames = pending_.size() / channels;
      if (resampler_ == nullptr) {
        size_t n = pendingFrames < frames - produced ? pendingFrames : frames - produced;
        std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n * channels),
                  out + produced * channels);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n * channels));
        produced += n;
        if (pending_.empty() && inputEnded_) ended_ = true;
        continue;
      }
      SRC_DATA data{};
      data.data_in = pending_.data();
      data.input_frames = (long)pendingFrames;
      data.data_out = out + produced * channels;
      data.output_frames = (long)(frames - produced);
      // Output rate over input rate: a 44100 Hz file for a 22050 Hz format gives 0.5, so 1024
      // frames in make about 512 out.
      data.src_ratio = (double)format_.nSamplesPerSec / info_.samplerate;
      data.end_of_input = inputEnded_ ? 1 : 0;
      if (src_process(resampler_, &data) != 0) {
        ended_ = true;
        break;
      }
      // The resampler may take only part of its input; the remainder must be offered again.
      pending_.erase(pending_.begin(), pending_.begin() + data.input_frames_used * channels);
      produced += (size_t)data.output_frames_gen;
      // The resampler holds back some frames, so after the input ends it is called until it yields
      // nothing; stopping earlier would cut off the tail.
      if (inputEnded_ && data.output_frames_gen == 0 && pending_.empty()) ended_ = true;
    }
    return produced;
  }

 private:
  void FillPending() {
    constexpr sf_count_t kFrames = 1024;
    std::vector<float> raw((size_t)(kFrames * info_.channels));
    sf_count_t got = sf_readf_float(file_, raw.data(), kFrames);
    // Rewinds only if the file has yielded frames before, so a file without any ends instead of
    // being rewound again and again.
    if (got <= 0 && loop_ && framesRead_ > 0) {
      sf_seek(file_, 0, SEEK_SET);
      got = sf_readf_float(file_, raw.data(), kFrames);
    }
    if (got <= 0) {
      inputEnded_ = true;
      return;
    }
    framesRead_ += got;
    uint16_t channels = format_.nChannels;
    for (sf_count_t f = 0; f < got; ++f) {
      const float* frame = raw.data() + f * info_.channels;
      if (channels == 1) {
        float sum = 0;
        for (int c = 0; c < info_.channels; ++c) sum += frame[c];
        pending_.push_back(sum / info_.channels);
      } else {
        for (uint16_t c = 0; c < channels; ++c) {
          // Missing channels repeat the file's last one: a stereo file in a four-channel format
          // gives channels 0, 1, 1, 1.
          pending_.push_back(frame[c < info_.channels ? c : info_.channels - 1]);
        }
      }
    }
  }

  SNDFILE* file_;
  SF_INFO info_;
  bool loop_;
  SRC_STATE* resampler_ = nullptr;
  // Interleaved frames already in the negotiated channel count, but still at the file's rate.
  std::vector<float> pending_;
  sf_count_t framesRead_ = 0;
  // The file has no more to give, though pending_ or the resampler may still hold frames; ended_
  // is set once those are out too, or when resampling fails.
  bool inputEnded_ = false;
  bool ended_ = false;
};

}  // namespace

bool IsKnownSignal(const std::string& signal) { return signal == "speech" || signal == "tone" || signal == "silence"; }

// Opens the file just long enough to see that libsndfile accepts it, and leaves the reason in
// error if not. MakeRecordSource opens it afresh and repeats the channel and rate check, as the
// file may have changed in between.
bool CheckRecordFile(const std::string& path, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = path + ": " + std::generic_category().message(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a folder";
    return false;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = path + ": not an audio file libsndfile reads (" + sf_strerror(nullptr) + ")";
    return false;
  }
  sf_close(file);
  if (info.channels <= 0 || info.samplerate <= 0) {
    error = path + ": no audio in the file";
    return false;
  }
  return true;
}

std::unique_ptr<AudioSource> MakeRecordSource(const RecordSourceSettings& settings, const ZELWAVEFORMAT& format,
                                              std::string& error) {
  // The sources divide by the sample rate and the channel count, so zeros are refused before one
  // is built.
  if (format.nBlockAlign == 0 || format.nChannels == 0 || format.nSamplesPerSec == 0) {
    error = "no usable format";
    return nullptr;
  }
  if (settings.file.empty()) {
    if (settings.signal == "tone") return std::make_unique<ToneSource>(format);
    if (settings.signal == "silence") return std::make_unique<SilenceSource>(format);
    // Any other signal name ends up here too, without an error; IsKnownSignal is the check that
    // tells a wrong name apart.
    return std::make_unique<SpeechSource>(format, settings.seed);
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(settings.file.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    error = std::string("cannot read ") + settings.file + ": " + sf_strerror(nullptr);
    return nullptr;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    error = "no audio in " + settings.file;
    return nullptr;
  }
  auto source = std::make_unique<FileSource>(format, file, info, settings.loop);
  // The source owns the file by now, so a failed Init closes it through the destructor; the exit
  // above has to close it by hand.
  if (!source->Init(error)) return nullptr;
  return source;
}
