// The service families in the real binary: counts and handle refusals, script log lines and
// compression, sound states (also with audio disabled), sounds captured through OpenAL Soft's
// wave driver and measured after the run, and lookups and fetches against loopback servers.
// The suites live in tests/conformance/services/.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "conf_run.h"
#include "net_servers.h"
#include "wav_measure.h"

namespace {

using conf::Row;
using namespace ytest::wav;

std::string audio_file(const std::string& name) {
  const std::string bytes =
      ytest::read_file(std::string(YOLT_BINARY_DIR) + "/audio_fixtures/" + name);
  EXPECT_FALSE(bytes.empty()) << "missing build output " << name;
  return bytes;
}

Row named(const std::string& name, const std::string& table = "{}") {
  Row r;
  r.name = name;
  r.table = table;
  return r;
}

// Whole stderr lines ("LEVEL:class:origin:message") of the script's own log lines.
int script_lines(const std::string& err, const std::string& line) {
  int n = 0;
  size_t at = 0;
  while ((at = err.find(line + "\n", at)) != std::string::npos) {
    if (at == 0 || err[at - 1] == '\n') ++n;
    at += line.size();
  }
  return n;
}

using ServicesSuite = conf::Runner;

TEST_F(ServicesSuite, Counts) {
  run_suite("services/counts", "services_counts", named("counts"));
}

TEST_F(ServicesSuite, FontsAndText) { run_suite("services/font", "font", named("font")); }

TEST_F(ServicesSuite, LogAndCompression) {
  const conf::Outcome o = run_suite("services/log_compress", "log_compress", named("log"));
  const std::string& err = o.run.err;
  for (const char* line :
       {"ERROR:ylua:(script):conf-8 %s%n%x", "ERROR:ylua:(script):conf-8.9",
        "UNKNOWN:ylua:(script):conf-12", "UNKNOWN:ylua:(script):conf-m1",
        "ERROR:ylua:(script):conf-2^32+8", "ERROR:ylua:(script):conf-text8",
        "ERROR:ylua:(script):42"})
    EXPECT_EQ(script_lines(err, line), 1) << line;
  EXPECT_EQ(script_lines(err, "ERROR:ylua:(script):conf-long " + std::string(600, 'x')), 1);
  for (const char* part : {"conf-4", "conf-7.9", "conf-32", "conf-2^40", "conf-nan"})
    EXPECT_EQ(err.find(std::string(":(script):") + part + "\n"), std::string::npos) << part;
  // The damaged blocks' own lines: none for the short one; the unknown scheme's two scheme
  // lines; the size line for each of the rest and for the unknown scheme.
  EXPECT_EQ(conf::count_lines_containing(err, "compression scheme is unknown"), 2);
  EXPECT_EQ(conf::count_lines_containing(err, "Decompressed different size than expected"), 5);
}

// --- sounds on the null driver and with audio disabled ---

Row sound_row(const std::string& name, bool disabled) {
  Row r = named(name, disabled ? "{disabled = true}" : "{}");
  r.files["glbugs.lua"] =
      ytest::read_file(YOLT_SOURCE_DIR "/tests/conformance/services/sound/glbugs.lua");
  r.files["tone440.ogg"] = audio_file("tone440.ogg");
  if (disabled) r.env["ALSOFT_DRIVERS"] = "bogus";
  return r;
}

TEST_F(ServicesSuite, SoundStates) { run_suite("services/sound", "sound", sound_row("null", false)); }
TEST_F(ServicesSuite, SoundDisabled) {
  const conf::Outcome o = run_suite("services/sound", "sound", sound_row("disabled", true));
  EXPECT_EQ(conf::count(o.messages, "Could not initialize audio subsystem.  So, no sound."), 1);
}

// --- the wave driver ---

class WaveSuite : public conf::Runner {
 protected:
  // Runs the scenario with the wave driver writing into a folder of the test's and reads the
  // file once the program has closed its device.
  Wav run_wave(const std::string& scenario, int sources) {
    std::string conf =
        "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\n"
        "frequency = 44100\nhrtf = false\nstereo-mode = speakers\noutput-limiter = false\n"
        "dither = false\nsources = " +
        std::to_string(sources) + "\n[wave]\nfile = " + dir_.file("out.wav") + "\n";
    dir_.write("alsoft.conf", conf);
    Row r = named(scenario, "{scenario = '" + scenario + "'}");
    r.env["ALSOFT_CONF"] = dir_.file("alsoft.conf");
    r.env["ALSOFT_DRIVERS"] = "wave";  // the runner's null would win over the file
    for (const char* f : {"tone440.ogg", "step.ogg", "tone440x10.ogg", "tone880x10.ogg"})
      r.files[f] = audio_file(f);
    outcome_ = run_suite("services/wave", "services_wave", r);
    return read_wav(dir_.file("out.wav"));
  }
  static double middle_rms(const Wav& w, int c, const Span& s) {
    return rms(w, c, s.onset + 0.1, s.end - 0.1);
  }

  ytest::TempDir dir_;
  conf::Outcome outcome_;
};

TEST_F(WaveSuite, PlacementListenerAndGain) {
  const Wav w = run_wave("space", 16);
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 7u);
  const int kLeft = 0, kRight = 1;
  const struct {
    int side;
    double level;  // against segment 1
  } want[] = {{kRight, 1}, {kLeft, 1}, {kLeft, 1}, {kRight, 5}, {kRight, 2.5}, {kLeft, 1}, {kLeft, 0.5}};
  const double L = middle_rms(w, kRight, spans[0]);
  ASSERT_GT(L, 0);
  for (size_t i = 0; i < spans.size(); ++i) {
    const int side = want[i].side;
    const double on = middle_rms(w, side, spans[i]), off = middle_rms(w, 1 - side, spans[i]);
    EXPECT_NEAR(on / L, want[i].level, 0.1 * want[i].level) << "segment " << i + 1;
    EXPECT_LT(off, 0.05 * on) << "segment " << i + 1 << " is heard on the other side";
    EXPECT_NEAR(frequency(w, side, spans[i].onset + 0.2), 440, 440 * 0.03) << "segment " << i + 1;
  }
}

TEST_F(WaveSuite, PitchSeekMarksAndStop) {
  const Wav w = run_wave("time", 16);
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 5u);
  // The last row stops a 1-s tone after 0.3 s of the frame clock: how much of it the device
  // thread had played by then varies with the machine's load, so only the cut is checked.
  const struct {
    double seconds;
    std::vector<double> hz;  // at 0.25 s, then every 0.5 s
    double tolerance;
  } want[] = {{1.0, {440}, 0.06}, {2.0, {220, 220, 220}, 0.06},
              {2.0, {900, 900, 1200, 1200}, 0.06}, {1.0, {600}, 0.06}, {0.4, {}, 0.3}};
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NEAR(spans[i].length(), want[i].seconds, want[i].tolerance) << "row " << i + 1;
    for (size_t k = 0; k < want[i].hz.size(); ++k) {
      const double f = frequency(w, 0, spans[i].onset + 0.25 + 0.5 * static_cast<double>(k));
      EXPECT_NEAR(f, want[i].hz[k], want[i].hz[k] * 0.03) << "row " << i + 1 << " at " << k;
    }
  }
}

TEST_F(WaveSuite, OneVoiceGoesByGainThenPriority) {
  const Wav w = run_wave("voices", 1);
  EXPECT_EQ(conf::count(outcome_.messages, "Allocated 1 OpenAL voices."), 1);
  // Runs of one frequency (within 3%) over 50-ms windows; runs under 0.2 s are transitions.
  std::vector<std::pair<double, double>> runs;  // frequency, seconds
  for (double t = 0; t + 0.05 <= w.seconds(); t += 0.05) {
    if (peak(w, kBoth, t, t + 0.05) <= kLoud) continue;
    const double f = frequency(w, 0, t);
    if (!runs.empty() && std::fabs(f - runs.back().first) <= 0.03 * runs.back().first)
      runs.back().second += 0.05;
    else
      runs.push_back({f, 0.05});
  }
  std::vector<double> heard;
  for (const auto& r : runs)
    if (r.second >= 0.2 && (heard.empty() || std::fabs(r.first - heard.back()) > 0.03 * r.first))
      heard.push_back(r.first);
  ASSERT_EQ(heard.size(), 3u) << "runs: " << runs.size();
  EXPECT_NEAR(heard[0], 880, 880 * 0.03);  // B holds the voice against A's 2.5 (rounds to 2)
  EXPECT_NEAR(heard[1], 440, 440 * 0.03);  // A at 3.5 (rounds to 4)
  EXPECT_NEAR(heard[2], 880, 880 * 0.03);  // a silent A loses whatever its priority
}

TEST_F(WaveSuite, DemoBootChimesAndLogs) {
  const Wav w = run_wave("demo", 16);
  const std::vector<Span> spans = find_spans(w);
  ASSERT_EQ(spans.size(), 1u);
  // A 0.6-s chime fading out from its start: loud for part of it.
  EXPECT_GT(spans[0].length(), 0.15);
  EXPECT_LT(spans[0].length(), 0.7);
  EXPECT_NEAR(frequency(w, 0, spans[0].onset + 0.1), 660, 660 * 0.03);
  // Listener-relative at the listener: both sides alike.
  EXPECT_NEAR(rms(w, 0, spans[0].onset, spans[0].onset + 0.3),
              rms(w, 1, spans[0].onset, spans[0].onset + 0.3), 0.05 * rms(w, 0, spans[0].onset,
                                                                        spans[0].onset + 0.3));
  EXPECT_EQ(script_lines(outcome_.run.err,
                         "ALWAYS:ylua:(script):boot: running on Lua 5.1; press Escape to quit."),
            1);
}

// --- network ---

TEST_F(ServicesSuite, LookupsAndFetches) {
  ytest::HttpServer http;
  ASSERT_TRUE(http.ok());
  http.add_standard_routes();
  ytest::TempDir dir;
  dir.write("local.txt", "a file on disk\n");
  Row r = named("net", "{file = '" + dir.file("local.txt") + "'}");
  r.files["conf_env.lua"] = "CONF_HTTP = \"" + http.url("") + "\"\n";
  r.env["RES_OPTIONS"] = "retrans:200 retry:1";
  run_suite("services/net", "net", r);
  EXPECT_EQ(http.requests("/ok"), 1);
  http.stop();
}

// Only inside a user, mount and network namespace of its own (its own ctest entry, run
// through unshare): loopback up, a resolver configuration naming 127.0.0.1 bound over the
// system's, and the responder on port 53.
bool loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq r{};
  strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  close(fd);
  return ok;
}

TEST_F(ServicesSuite, DISABLED_LookupsThroughTheSystemResolver) {
  ASSERT_TRUE(loopback_up()) << strerror(errno);
  ytest::TempDir dir;
  dir.write("resolv.conf", "nameserver 127.0.0.1\n");
  ASSERT_EQ(mount(dir.file("resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr),
            0)
      << strerror(errno);
  ytest::DnsResponder dns(53);
  ASSERT_TRUE(dns.ok());
  dns.set("ok.test", ytest::DnsResponder::A, {10, 20, 30, 40}, 50);
  dns.set("nx.test", ytest::DnsResponder::NXDOMAIN);
  dns.set("silent.test", ytest::DnsResponder::SILENT);
  Row r = named("net_dns");
  r.env["RES_OPTIONS"] = "retrans:200 retry:1";
  run_suite("services/net_dns", "net_dns", r);
  EXPECT_GE(dns.answered("ok.test"), 1);
  dns.stop();
}

}  // namespace
