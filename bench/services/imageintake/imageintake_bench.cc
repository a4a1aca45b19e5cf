// Image intake on its two heavy paths, each beside ImageMagick's `convert`
// doing the same work in the same run:
//  - photo: a 4000 × 3000 phone JPEG (about 3 MB, orientation tag 6) through
//    Normalize under "avatar-source", then the stored source decoded once and
//    cut into "avatar" and "avatar-thumb" (goal: under 400 ms);
//    peer: convert -auto-orient -scale 1024x1024 -quality 88, then one convert
//    of the source cut to the centred square and scaled to 512 and 128.
//  - logo: a 2400 × 800 RGBA PNG through Normalize under "logo-source" and
//    Flatten onto "#ffffff"; peer: convert -scale 1200x1200, then one convert
//    flattening the source onto white.
// `-scale` is ImageMagick's box-averaging resize, the filter our code uses;
// both sides run on one thread (`-limit thread 1`).
//
// Counters: p50_ms (ours), peer_p50_ms, ours_to_peer (p50 over p50; below 1
// means faster than the peer), peak_mb (our resident-memory growth over one
// pass, measured in a fresh child process) and peer_peak_mb (the largest
// peak resident size of the convert processes, libraries included).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "benchlib/stats.h"
#include "services/imageintake/imageintake.h"

extern char** environ;

namespace daze::imageintake {
namespace {

using Clock = std::chrono::steady_clock;

// A photo-like picture: smooth gradients under fine noise, so that the JPEG
// carries about as much detail as a phone's.
std::string PhoneJPEG() {
  const int w = 4000, h = 3000;
  Image img = Image::New(w, h, 8);
  uint32_t seed = 2463534242u;
  for (int y = 0; y < h; y++) {
    uint8_t* row = img.Row8(y);
    for (int x = 0; x < w; x++) {
      seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
      const int noise = static_cast<int>(seed % 17) - 8;
      const int base[3] = {x * 200 / w + 30, y * 180 / h + 40, 140 + ((x / 97 + y / 61) % 7) * 12};
      for (int c = 0; c < 3; c++) row[4 * x + c] = static_cast<uint8_t>(std::clamp(base[c] + noise, 0, 255));
      row[4 * x + 3] = 255;
    }
  }
  std::string jpeg = EncodeJPEG(img, 92).value_or("");
  // An APP1 "Exif" segment holding one tag: orientation 6 (turn a quarter
  // clockwise), as phones write for pictures taken upright.
  const std::string exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
  const std::string app1 = std::string("\xff\xe1", 2) + static_cast<char>((exif.size() + 2) >> 8) +
                           static_cast<char>((exif.size() + 2) & 0xff) + exif;
  return jpeg.empty() ? jpeg : jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

// A wide logo: bars and discs with soft edges on a transparent ground.
std::string WideLogo() {
  const int w = 2400, h = 800;
  Image img = Image::New(w, h, 8);
  for (int y = 0; y < h; y++) {
    uint8_t* row = img.Row8(y);
    for (int x = 0; x < w; x++) {
      uint8_t* p = row + 4 * x;
      const int dx = x % 400 - 200, dy = y - 400;
      const double d = std::sqrt(static_cast<double>(dx * dx + dy * dy));
      double a = std::clamp(260.0 - d, 0.0, 1.0) * 255;
      if (y > 650 && y < 720) a = 255;
      p[0] = static_cast<uint8_t>(20 + x % 200), p[1] = 90, p[2] = static_cast<uint8_t>(180 - y / 8);
      p[3] = static_cast<uint8_t>(a);
      if (p[3] == 0) p[0] = p[1] = p[2] = 0;
    }
  }
  return EncodePNG(img).value_or("");
}

struct Peer {
  double ms = 0;
  long max_rss_kb = 0;
  bool ok = true;
};

std::string FindConvert() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/convert";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Runs the commands one after the other; their wall time and largest peak.
Peer RunPeer(const std::string& convert, const std::vector<std::vector<std::string>>& commands) {
  Peer peer;
  const auto t0 = Clock::now();
  for (const auto& args : commands) {
    std::vector<std::string> full = {convert, "-limit", "thread", "1"};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, convert.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      peer.ok = false;
      return peer;
    }
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) peer.ok = false;
    peer.max_rss_kb = std::max(peer.max_rss_kb, ru.ru_maxrss);
  }
  peer.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return peer;
}

long StatusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// The growth of resident memory over one pass, in a child process that first
// hands the heap's free pages back and resets its peak, so that memory the
// benchmark freed before is not reused unseen.
double PeakGrowthMB(const std::function<bool()>& pass) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // peak resident size := current
    const long before = StatusKB("VmRSS:");
    long growth = pass() ? StatusKB("VmHWM:") - before : -1;
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  if (read(fds[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return growth < 0 ? -1 : growth / 1024.0;
}

double P50(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `ours` per iteration (the reported time) and the peer beside it.
void Compare(benchmark::State& state, const std::string& input_name, const std::string& input,
             const std::function<bool()>& ours, const std::vector<std::vector<std::string>>& peer_commands) {
  if (input.empty()) {
    state.SkipWithError("the input picture could not be made");
    return;
  }
  const std::string convert = FindConvert();
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("daze-imageintake-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / input_name, std::ios::binary) << input;
  std::vector<std::vector<std::string>> commands = peer_commands;
  for (auto& cmd : commands) {
    for (auto& arg : cmd) {
      if (arg.rfind("@", 0) == 0) arg = (dir / arg.substr(1)).string();
    }
  }

  const double peak = PeakGrowthMB(ours);
  std::vector<double> mine, theirs;
  long peer_rss = 0;
  bool peer_ok = !convert.empty();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = ours();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    state.SetIterationTime(ms / 1000);
    if (!ok) {
      state.SkipWithError("our pass failed");
      break;
    }
    mine.push_back(ms);
    if (peer_ok) {
      Peer p = RunPeer(convert, commands);
      peer_ok = p.ok;
      theirs.push_back(p.ms);
      peer_rss = std::max(peer_rss, p.max_rss_kb);
    }
  }
  fs::remove_all(dir);
  state.counters["p50_ms"] = P50(mine);
  state.counters["peak_mb"] = peak;
  if (peer_ok && !theirs.empty()) {
    state.counters["peer_p50_ms"] = P50(theirs);
    state.counters["ours_to_peer"] = P50(mine) / P50(theirs);
    state.counters["peer_peak_mb"] = peer_rss / 1024.0;
  } else {
    state.SetLabel(convert.empty() ? "peer skipped: convert not found" : "peer failed");
  }
  state.counters["input_kb"] = input.size() / 1024.0;
}

void BM_PhotoPath(benchmark::State& state) {
  const std::string photo = PhoneJPEG();
  const Context ctx = Context::Background();
  auto ours = [&] {
    auto source = Normalize(ctx, kAvatarSource, photo);
    if (!source.ok()) return false;
    auto decoded = DecodeStored(ctx, source->Bytes);
    if (!decoded.ok()) return false;
    const Rect square = CenteredSquare(decoded->width(), decoded->height());
    auto avatar = CropDecoded(*decoded, square, kAvatar);
    auto thumb = CropDecoded(*decoded, square, kAvatarThumb);
    return avatar.ok() && thumb.ok() && source->Width == 768 && source->Height == 1024;
  };
  // The source is 768 × 1024 after turning, so its centred square is 768 at 0,128.
  Compare(state, "photo.jpg", photo, ours,
          {{"@photo.jpg", "-auto-orient", "-scale", "1024x1024>", "-strip", "-quality", "88", "@source.jpg"},
           {"@source.jpg", "-crop", "768x768+0+128", "+repage", "(", "+clone", "-scale", "128x128", "-quality", "88",
            "-write", "@thumb.jpg", "+delete", ")", "-scale", "512x512", "-quality", "88", "@avatar.jpg"}});
}
BENCHMARK(BM_PhotoPath)->Iterations(::daze::bench::sized(15, 2))->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LogoPath(benchmark::State& state) {
  const std::string logo = WideLogo();
  const Context ctx = Context::Background();
  auto ours = [&] {
    auto source = Normalize(ctx, kLogoSource, logo);
    if (!source.ok()) return false;
    auto flat = Flatten(ctx, source->Bytes, "#ffffff");
    return flat.ok() && flat->Width == 1200 && flat->Height == 400;
  };
  Compare(state, "logo.png", logo, ours,
          {{"@logo.png", "-scale", "1200x1200>", "-strip", "@source.png"},
           {"@source.png", "-background", "#ffffff", "-flatten", "-strip", "@logo-flat.png"}});
}
BENCHMARK(BM_LogoPath)->Iterations(::daze::bench::sized(15, 2))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace daze::imageintake

BENCHMARK_MAIN();
