// Downloads a 4 MiB installer script from a loopback https server through
// installBrevane (with a run operation that only checks the file) and through
// the curl command line with the same limits, and prints both wall times,
// their ratio and the peak memory growth of this process during a download.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bus/http_client.h"
#include "bus/install_internal.h"
#include "core/lookpath.h"
#include "core/process.h"
#include "tests/support/fixture.h"
#include "tests/support/https_server.h"

namespace {

using namespace brevane;
using Clock = std::chrono::steady_clock;

// Each side is timed this many times; with 15 runs the median is the 8th value in sorted order.
constexpr int kRuns = 15;
// Equal to the installer size limit, so the download reaches the limit exactly and checkOnly can
// demand the full size.
constexpr std::uint64_t kSize = bus::kBrevaneInstallerMaxBytes;

// Reads a "Name:   value kB" line; stol skips the spaces and stops at " kB", so "VmRSS:   20480
// kB" gives 20480. Returns -1 when the field is absent.
long procStatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Resets the peak resident size to the current one; false where the kernel does not allow it.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper of the two middle values.
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test::TempDir dir;
  auto certs = test::makeTestCertificates(dir.path());
  if (!certs) {
    std::fprintf(stderr, "bench_install_download: %s\n", certs.error().c_str());
    return 1;
  }
  // A large filler script for the timed downloads and a 7-byte one for measuring one-time costs.
  auto server = test::HttpsServer::start({.certs = *certs,
                                          .dir = "",
                                          .routes = {{.path = "/bench/getbrevane.sh", .fillerBytes = kSize},
                                                     {.path = "/tiny/getbrevane.sh", .body = "exit 0\n"}}});
  if (!server) {
    std::fprintf(stderr, "bench_install_download: %s\n", server.error().c_str());
    return 1;
  }
  // The test CA becomes trusted through SSL_CERT_FILE, and TMPDIR points temporary files at the
  // temporary directory.
  test::ScopedEnv trust("SSL_CERT_FILE", certs->caFile.c_str());
  test::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  const std::string url = server->url("/bench/getbrevane.sh");

  // Runs nothing: it fails only when the downloaded file is missing or not exactly kSize bytes, so
  // a short download counts as a failed run.
  const bus::InstallerRun checkOnly = [](const core::Context&, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != kSize) {
      return core::Error("short script");
    }
    return core::Error();
  };
  // Each call builds a fresh HTTP client; tiny selects the 7-byte route with a run that accepts
  // anything.
  auto ours = [&](bool tiny = false) -> bool {
    auto client = bus::newHttpClient();
    const core::Error err =
        tiny ? bus::installBrevane(core::Context::background(), server->url("/tiny/getbrevane.sh"), *client,
                                   [](const core::Context&, const std::string&) { return core::Error(); })
             : bus::installBrevane(core::Context::background(), url, *client, checkOnly);
    if (err) std::fprintf(stderr, "installBrevane: %s\n", err.message().c_str());
    return !err;
  };

  auto curlPath = core::lookPath("curl", std::getenv("PATH") ? std::getenv("PATH") : "");
  if (!curlPath || curlPath->empty()) {
    std::fprintf(stderr, "bench_install_download: the curl command is not installed\n");
    return 1;
  }
  const std::string out = dir.file("curl-getbrevane.sh");
  // HTTPS only, also on redirects, at most 10 redirects, 120 s in all and the test CA; --write-out
  // puts time_total, in seconds, on stdout.
  const core::Command curl{.path = *curlPath,
                           .args = {"--silent", "--show-error", "--fail", "--location", "--max-redirs", "10",
                                    "--max-time", "120", "--proto", "=https", "--proto-redir", "=https", "--cacert",
                                    certs->caFile, "--output", out, "--write-out", "%{time_total}", url},
                           .env = std::nullopt};
  std::vector<double> curlTransferMs;  // curl's own time_total: the exchange without the process start
  auto theirs = [&]() -> bool {
    auto result = core::runCommand(core::Context::background(), curl);
    ::unlink(out.c_str());
    if (result.error) std::fprintf(stderr, "curl: %s: %s\n", result.error.message().c_str(), result.output.c_str());
    // Seconds to milliseconds: an output of 0.0125 becomes 12.5.
    curlTransferMs.push_back(std::atof(result.output.c_str()) * 1000);
    return !result.error;
  };

  // The libraries' one-time set-up, then the first download in the process.
  const long rssStart = procStatusKiB("VmRSS");
  // Right after a reset VmHWM equals VmRSS, so each VmHWM minus the RSS read before it is the peak
  // growth during the step that follows.
  const bool peakReset = resetPeak();
  (void)bus::newHttpClient();
  // The discarded client above measures library set-up only.
  const long initGrowth = procStatusKiB("VmHWM") - rssStart;
  const long rssTiny = procStatusKiB("VmRSS");
  resetPeak();
  // The tiny exchange runs first so its one-time costs stay out of coldGrowth.
  if (!ours(true)) return 1;
  const long tinyGrowth = procStatusKiB("VmHWM") - rssTiny;
  const long rssBefore = procStatusKiB("VmRSS");
  resetPeak();
  if (!ours()) return 1;
  const long coldGrowth = procStatusKiB("VmHWM") - rssBefore;

  // One untimed curl run as a warm-up; its transfer time is then dropped.
  if (!theirs()) return 1;
  curlTransferMs.clear();
  std::vector<double> oursMs, theirsMs;
  for (int i = 0; i < kRuns; ++i) {
    for (int which = 0; which < 2; ++which) {
      const auto start = Clock::now();
      // The order alternates: for even i installBrevane runs first, for odd i curl does, so
      // neither always runs second.
      const bool ok = (which == (i % 2)) ? ours() : theirs();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (!ok) return 1;
      ((which == (i % 2)) ? oursMs : theirsMs).push_back(ms);
    }
  }

  const long warmBefore = procStatusKiB("VmRSS");
  resetPeak();
  if (!ours()) return 1;
  // Growth of a download after all timed runs, with set-up long done.
  const long warmGrowth = procStatusKiB("VmHWM") - warmBefore;

  const double a = median(oursMs);
  const double b = median(theirsMs);
  std::printf("install_download: %llu-byte script over loopback https, %d runs each, medians\n",
              static_cast<unsigned long long>(kSize), kRuns);
  std::printf("  installBrevane  %8.2f ms  (min %.2f, max %.2f)\n", a, *std::min_element(oursMs.begin(), oursMs.end()),
              *std::max_element(oursMs.begin(), oursMs.end()));
  std::printf("  curl command    %8.2f ms  (min %.2f, max %.2f)\n", b,
              *std::min_element(theirsMs.begin(), theirsMs.end()), *std::max_element(theirsMs.begin(), theirsMs.end()));
  // A ratio above 1 means installBrevane took longer; the goal is printed, not enforced.
  std::printf("  ratio           %8.2f     (goal <= 1.10)\n", a / b);
  const double t = median(curlTransferMs);
  // Curl's own time leaves out its process start, so a/t compares with the transfer alone.
  std::printf("  curl transfer   %8.2f ms  (its own time_total, process start left out); ratio %.2f\n", t, a / t);
  // Without a reset VmHWM would still hold earlier peaks, so no growth is printed.
  if (peakReset) {
    std::printf(
        "  peak memory growth during a download: %ld KiB warm, %ld KiB for the first 4 MiB one (goal < 1024 KiB);\n"
        "  one-time costs before it: %ld KiB library set-up, %ld KiB for a first exchange of a 7-byte script\n",
        warmGrowth, coldGrowth, initGrowth, tinyGrowth);
  } else {
    std::printf("  peak memory growth: not measurable here (/proc/self/clear_refs refused)\n");
  }
  return 0;
}
