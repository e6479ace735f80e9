// Measurements of the WAV files OpenAL Soft's wave driver writes: int16 stereo samples from a
// RIFF walk (format tag PCM or WAVE_FORMAT_EXTENSIBLE), peaks and RMS levels per channel over
// time ranges, sounding spans of 5-ms windows above 1% of full scale, and zero-crossing
// frequencies over 50 ms.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ytest_support.h"

namespace ytest::wav {

struct Wav {
  int rate = 0;
  std::vector<int16_t> ch[2];
  double seconds() const { return rate ? static_cast<double>(ch[0].size()) / rate : 0; }
};

inline uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// Int16 stereo from a RIFF file whose format tag is PCM or WAVE_FORMAT_EXTENSIBLE.
inline Wav read_wav(const std::string& path) {
  const std::string b = ytest::read_file(path);
  Wav w;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    ADD_FAILURE() << "not a WAV: " << path;
    return w;
  }
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const size_t len = le32(b, at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= b.size()) {
      const uint16_t tag = le16(b, body);
      EXPECT_TRUE(tag == 1 || tag == 0xFFFE) << tag;
      EXPECT_EQ(le16(b, body + 2), 2);
      EXPECT_EQ(le16(b, body + 14), 16);
      w.rate = static_cast<int>(le32(b, body + 4));
    } else if (id == "data") {
      const size_t n = std::min(len, b.size() - body) / 4;
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c) {
          int16_t v;
          memcpy(&v, b.data() + body + 4 * i + 2 * c, 2);
          w.ch[c].push_back(v);
        }
    }
    at = body + len + (len & 1);
  }
  EXPECT_GT(w.rate, 0);
  return w;
}

constexpr int kBoth = 2;
constexpr double kWindow = 0.005;
constexpr int kLoud = 327;  // 1% of full scale

inline size_t at_time(const Wav& w, double t) {
  const double i = std::max(0.0, t) * w.rate;
  return std::min(static_cast<size_t>(i), w.ch[0].size());
}

inline int peak(const Wav& w, int c, double from, double to) {
  int p = 0;
  for (size_t i = at_time(w, from); i < at_time(w, to); ++i)
    for (int k = 0; k < 2; ++k)
      if (c == kBoth || c == k) p = std::max(p, std::abs(static_cast<int>(w.ch[k][i])));
  return p;
}

inline double rms(const Wav& w, int c, double from, double to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = at_time(w, from); i < at_time(w, to); ++i, ++n)
    sum += static_cast<double>(w.ch[c][i]) * w.ch[c][i];
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// The sounding spans of the file in order: runs of 5-ms windows above 1% of full scale,
// split where 100 ms or more stay below it; each with the longest silent run inside it.
struct Span {
  double onset = -1, end = -1, longest_gap = 0;
  double length() const { return end - onset; }
};
inline std::vector<Span> find_spans(const Wav& w) {
  std::vector<Span> out;
  Span s;
  double gap_start = -1;
  for (double t = 0; t + kWindow <= w.seconds(); t += kWindow) {
    if (peak(w, kBoth, t, t + kWindow) > kLoud) {
      if (s.onset < 0) s.onset = t;
      if (gap_start >= 0) s.longest_gap = std::max(s.longest_gap, t - gap_start);
      gap_start = -1;
      s.end = t + kWindow;
    } else if (s.onset >= 0) {
      if (gap_start < 0) gap_start = t;
      if (t + kWindow - gap_start >= 0.1) {
        out.push_back(s);
        s = Span();
        gap_start = -1;
      }
    }
  }
  if (s.onset >= 0) out.push_back(s);
  return out;
}

// Frequency from the zero crossings of a 50-ms window.
inline double frequency(const Wav& w, int c, double from) {
  const size_t a = at_time(w, from), b = at_time(w, from + 0.05);
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = a + 1; i < b; ++i) {
    if ((w.ch[c][i - 1] < 0) != (w.ch[c][i] < 0)) {
      const double t = static_cast<double>(i) / w.rate;
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) / 2.0 / (last - first) : 0;
}

}  // namespace ytest::wav
