// The service installer: the installer address, the download against a
// loopback https server with a test CA, the script run, and the clean-up.
#include "bus/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "bus/brevane.h"
#include "bus/http_client.h"
#include "bus/install_internal.h"
#include "core/text.h"
#include "tests/support/fixture.h"
#include "tests/support/https_server.h"

namespace brevane::bus {
namespace {

using namespace std::chrono_literals;
using core::Context;
using core::Error;
using test::HttpsRoute;
using test::HttpsServer;
using test::ScopedEnv;
using test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// This is the largest installer size the download accepts. Routes serve exactly this many bytes
// and one more, to test both sides of the limit.
constexpr std::uint64_t kLimit = kBrevaneInstallerMaxBytes;

// Lists the names in a directory. A missing or unreadable directory gives an empty list, because
// the error_code overload reports failure through ec instead of throwing.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  return names;
}

// The base is trimmed, its trailing slashes are collapsed, and the script name is appended to the
// path, with query and fragment kept after it. The scheme is lower-cased and non-ASCII path bytes
// are percent-encoded in lower-case hex.
TEST(InstallerURL, FormsTheAddressFromTheBase) {
  struct Case {
    std::string base, want;
  } cases[] = {
      {"https://h.example/base", "https://h.example/base/getbrevane.sh"},
      {"  https://h.example/base/ \n", "https://h.example/base/getbrevane.sh"},
      {"https://h.example/base///", "https://h.example/base/getbrevane.sh"},
      {"https://h.example", "https://h.example/getbrevane.sh"},
      {"https://h.example/", "https://h.example/getbrevane.sh"},
      {"https://h.example/a?x=1&y=2", "https://h.example/a/getbrevane.sh?x=1&y=2"},
      {"https://u:p@h.example:8443/a#top", "https://u:p@h.example:8443/a/getbrevane.sh#top"},
      {"HTTPS://h.example/a", "https://h.example/a/getbrevane.sh"},
      {"https://h.example/caf\u00e9/", "https://h.example/caf%c3%a9/getbrevane.sh"},
      {"https://[::1]:8443/a%20b", "https://[::1]:8443/a%20b/getbrevane.sh"},
  };
  for (const auto& c : cases) {
    // The environment lookup returns the case's base for whatever variable name is asked.
    auto url = brevaneInstallerURL([&](std::string_view) { return c.base; }, "getbrevane.sh");
    // ASSERT ends this case before an error result could be dereferenced.
    ASSERT_TRUE(url) << c.base << ": " << url.error().message();
    EXPECT_EQ(*url, c.want) << c.base;
  }
}

// An empty or blank base falls back to a built-in https address.
TEST(InstallerURL, DefaultBaseWhenUnsetOrBlank) {
  for (const std::string base : {"", " \t "}) {
    auto url = brevaneInstallerURL([&](std::string_view) { return base; }, "getbrevane.sh");
    ASSERT_TRUE(url);
    EXPECT_THAT(*url, StartsWith("https://"));
    EXPECT_THAT(*url, ::testing::EndsWith("/binary/quendal/brevane/installer/getbrevane.sh"));
  }
}

// Each refusal quotes the trimmed base in its message, formatted as quote writes it: the spaces
// around ftp are gone and the tab shows as \t.
TEST(InstallerURL, RefusesBasesThatAreNotHttpsWithAHost) {
  struct Case {
    std::string base, quoted;
  } cases[] = {
      {"http://h.example/a", R"("http://h.example/a")"},
      {" ftp://h.example/a ", R"("ftp://h.example/a")"},
      {"h.example/a", R"("h.example/a")"},
      {"https:///a", R"("https:///a")"},
      {"https:/a", R"("https:/a")"},
      {"https://", R"("https://")"},
      {"https://h.example/a b", R"("https://h.example/a b")"},
      {"not a\turl", R"("not a\turl")"},
  };
  for (const auto& c : cases) {
    auto url = brevaneInstallerURL([&](std::string_view) { return c.base; }, "getbrevane.sh");
    // If a bad base is accepted by mistake, the streamed *url shows which address was formed.
    ASSERT_FALSE(url) << c.base << " gave " << *url;
    EXPECT_EQ(url.error().message(), "invalid BREVANE_INSTALLER_BASE_URL: " + c.quoted);
  }
}

// An empty script name stands for a platform without an installer. The error is matched by
// identity against installerUnsupportedError, not by its text.
TEST(InstallerURL, NoScriptNameMeansNoInstaller) {
  auto url = brevaneInstallerURL([](std::string_view) { return std::string("https://h.example"); }, "");
  ASSERT_FALSE(url);
  EXPECT_TRUE(core::is(url.error(), installerUnsupportedError()));
  EXPECT_EQ(url.error().message(), "Brevane installation is only supported on Windows and macOS");
}

// A blank or missing reason is replaced by the standard phrase for the code. A code with no
// standard phrase, such as 599, is shown alone.
TEST(HttpStatusText, CodeAndReason) {
  struct Case {
    long status;
    std::string reason, want;
  } cases[] = {
      {404, "Not Found", "404 Not Found"},   {404, "", "404 Not Found"},  // HTTP/2 sends no reason
      {503, " ", "503 Service Unavailable"}, {200, "Fine", "200 Fine"},  {599, "", "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(httpStatusText(c.status, c.reason), c.want);
}

// What a run operation saw of the saved script.
struct SeenScript {
  // Number of times the run operation was called. The refusal tests expect zero.
  int calls = 0;
  std::string path;
  std::uintmax_t size = 0;
  // Permission bits of the script and of its directory, masked with 07777 so the file-type bits
  // drop out.
  unsigned fileMode = 0, dirMode = 0;
};

// Builds a run operation that records the script while it still exists, since the tests expect
// TMPDIR to be empty once the install returns. The lambda holds a reference, so seen must outlive
// every call.
InstallerRun recordRun(SeenScript& seen) {
  return [&seen](const Context&, const std::string& path) {
    ++seen.calls;
    seen.path = path;
    struct stat st {};
    // If stat fails, size and fileMode stay zero, which the size and mode expectations then catch.
    if (::stat(path.c_str(), &st) == 0) {
      seen.size = static_cast<std::uintmax_t>(st.st_size);
      seen.fileMode = st.st_mode & 07777;
    }
    // The directory mode is read from the script's parent directory.
    if (::stat(core::dirName(path).c_str(), &st) == 0) seen.dirMode = st.st_mode & 07777;
    // An empty Error tells installBrevane that the run succeeded.
    return Error();
  };
}

// One server for the suite, trusted through SSL_CERT_FILE; every test gets a
// TMPDIR of its own so that left-behind directories show.
class InstallerTest : public ::testing::Test {
 protected:
  // Creates the test CA and one shared server for the suite. The raw pointers are deleted in
  // TearDownTestSuite. A failed ASSERT here returns early and leaves server_ null, which SetUp
  // then reports in every test.
  static void SetUpTestSuite() {
    certDir_ = new TempDir();
    auto certs = test::makeTestCertificates(certDir_->path());
    ASSERT_TRUE(certs) << certs.error();
    certs_ = *certs;
    // fillerBytes serves a body of that size. declareLength false leaves out the declared length,
    // so the limit must be enforced while reading. The stall route declares 100 bytes and sends
    // only the head.
    std::vector<HttpsRoute> routes = {
        {.path = "/ok/getbrevane.sh", .body = "exit 0\n"},
        {.path = "/empty/getbrevane.sh", .body = ""},
        {.path = "/exact/getbrevane.sh", .fillerBytes = kLimit},
        {.path = "/exact-undeclared/getbrevane.sh", .fillerBytes = kLimit, .declareLength = false},
        {.path = "/over/getbrevane.sh", .fillerBytes = kLimit + 1},
        {.path = "/over-undeclared/getbrevane.sh", .fillerBytes = kLimit + 1, .declareLength = false},
        {.path = "/huge-undeclared/getbrevane.sh", .fillerBytes = 3 * kLimit, .declareLength = false},
        {.path = "/moved/getbrevane.sh", .status = 302, .location = "/elsewhere/other.txt"},
        {.path = "/elsewhere/other.txt", .body = "exit 0\n"},
        {.path = "/to-http/getbrevane.sh", .status = 301, .location = "http://127.0.0.1:1/ok/getbrevane.sh"},
        {.path = "/loop/getbrevane.sh", .status = 307, .location = "/loop/getbrevane.sh"},
        {.path = "/stall/getbrevane.sh", .declaredLength = 100, .stall = true},
    };
    // /c0 -> /c1 -> ... -> /c11, which answers: eleven redirects from /c0, ten from /c1.
    for (int i = 0; i <= 10; ++i) {
      // Each /cN redirects to /cN+1 through a relative Location, forming the chain used to probe
      // the redirect limit.
      routes.push_back({.path = "/c" + std::to_string(i) + "/getbrevane.sh",
                        .status = 302,
                        .location = "/c" + std::to_string(i + 1) + "/getbrevane.sh"});
    }
    // Only the last link of the chain answers with a body.
    routes.push_back({.path = "/c11/getbrevane.sh", .body = "exit 0\n"});
    // Each named script gets a route of its own under /NAME/.
    for (const auto& [name, body] : scripts()) routes.push_back({.path = "/" + name + "/getbrevane.sh", .body = body});
    // dir is empty, so only the listed routes exist. Other paths such as /missing are expected to
    // answer 404.
    auto server = HttpsServer::start({.certs = certs_, .dir = "", .routes = routes});
    ASSERT_TRUE(server) << server.error();
    server_ = new HttpsServer(std::move(*server));
  }
  // The server is deleted before the directory that holds its certificates.
  static void TearDownTestSuite() {
    delete server_;
    delete certDir_;
  }

  // Installer scripts served as /NAME/getbrevane.sh.
  static std::vector<std::pair<std::string, std::string>> scripts() {
    // report prints its $0, first argument and argument count, how many BREVANE_PROMPT_USE_STDIN
    // entries the environment holds, both variables' values and whether stdin gives a line, then
    // exits 3. gate creates $GATE_DIR/started and waits until $GATE_DIR/release appears.
    return {
        {"report",
         "printf 'args=%s|%s|%s\\n' \"$0\" \"$1\" \"$#\"\n"
         "printf 'entries=%s\\n' \"$(env | grep -c '^BREVANE_PROMPT_USE_STDIN=')\"\n"
         "printf 'value=%s longer=%s\\n' \"$BREVANE_PROMPT_USE_STDIN\" \"$BREVANE_PROMPT_USE_STDIN_X\"\n"
         "if read -r line; then echo stdin=data; else echo stdin=eof; fi\n"
         "exit 3\n"},
        {"silent", "exit 5\n"},
        {"noisy", "printf '\\n  it broke  \\n' >&2\nexit 2\n"},
        {"sleepy", "exec sleep 600\n"},
        {"gate", "touch \"$GATE_DIR/started\"\nwhile [ ! -e \"$GATE_DIR/release\" ]; do sleep 0.02; done\n"},
    };
  }

  void SetUp() override {
    // A null server_ means the suite setup failed. This check fails the test clearly instead of
    // letting it crash.
    ASSERT_NE(server_, nullptr);
    // The client trusts the test CA through SSL_CERT_FILE only while this fixture exists.
    certFile_.emplace("SSL_CERT_FILE", certs_.caFile.c_str());
  }
  // Every install, successful or not, must remove its temporary directory and script from TMPDIR.
  void TearDown() override { EXPECT_THAT(entries(tmp_.path()), ::testing::IsEmpty()) << "left in TMPDIR"; }

  // Uses a fresh default client for each call against the shared server.
  Error install(const Context& ctx, const std::string& path, const InstallerRun& run) {
    auto client = newHttpClient();
    return installBrevane(ctx, server_->url(path), *client, run);
  }

  // This suite-wide state is shared by all tests, created in SetUpTestSuite and freed in
  // TearDownTestSuite.
  static TempDir* certDir_;
  static test::TestCertificates certs_;
  static HttpsServer* server_;
  TempDir tmp_;
  // tmpdir_ is declared after tmp_, so TMPDIR names a directory that already exists. Members are
  // destroyed in reverse order, so TMPDIR is restored before tmp_ is removed.
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  std::optional<ScopedEnv> certFile_;
};

TempDir* InstallerTest::certDir_ = nullptr;
test::TestCertificates InstallerTest::certs_;
HttpsServer* InstallerTest::server_ = nullptr;

// Covers the size limit from both sides, with and without a declared length, and redirects up to
// the limit: the ten hops from /c1 succeed.
TEST_F(InstallerTest, SavesTheScriptPrivatelyAndRunsIt) {
  struct Case {
    std::string path;
    std::uintmax_t size;
  } cases[] = {
      {"/ok/getbrevane.sh", 7},    {"/exact/getbrevane.sh", kLimit}, {"/exact-undeclared/getbrevane.sh", kLimit},
      {"/moved/getbrevane.sh", 7},  // still named after the requested address
      {"/c1/getbrevane.sh", 7},     // ten redirects
  };
  // Comparing the descriptor count before and after the loop shows that no install leaves a
  // descriptor open.
  const int descriptors = test::openDescriptorCount();
  for (const auto& c : cases) {
    SeenScript seen;
    const Error err = install(Context::background(), c.path, recordRun(seen));
    ASSERT_FALSE(err) << c.path << ": " << err.message();
    ASSERT_EQ(seen.calls, 1) << c.path;
    // The script keeps the requested name even after the /moved redirect to other.txt.
    EXPECT_EQ(core::baseName(seen.path), "getbrevane.sh") << c.path;
    EXPECT_THAT(core::baseName(core::dirName(seen.path)), StartsWith("brevane-installer-"));
    // The script lives in a brevane-installer- directory directly under TMPDIR. The directory has
    // mode 0700 and the file 0600, and both must be gone once installBrevane returns.
    EXPECT_EQ(core::dirName(core::dirName(seen.path)), tmp_.path());
    EXPECT_EQ(seen.size, c.size) << c.path;
    EXPECT_EQ(seen.fileMode, 0600u) << c.path;
    EXPECT_EQ(seen.dirMode, 0700u) << c.path;
    EXPECT_THAT(entries(tmp_.path()), ::testing::IsEmpty()) << c.path;
  }
  EXPECT_EQ(test::openDescriptorCount(), descriptors);
}

TEST_F(InstallerTest, RefusedDownloadsRunNothing) {
  // The expected message names the limit in bytes. It is the same whether the excess shows in the
  // declared length or while reading.
  const std::string exceeds = "download Brevane installer: response exceeds 4194304 bytes";
  struct Case {
    std::string path;
    std::string message;           // exact, or the start when `detail` is set
    std::string detail;            // a word of the client's own text
    // This is set where the status, headers or redirect alone decide the failure: 404, a declared
    // length over the limit, and redirect errors. Empty and undeclared oversize bodies fail only
    // after the directory exists.
    bool beforeDirectory = false;  // fails before the temporary directory is made
  } cases[] = {
      {"/missing/getbrevane.sh", "download Brevane installer: unexpected HTTP status 404 Not Found", "", true},
      {"/empty/getbrevane.sh", "download Brevane installer: empty response"},
      {"/over/getbrevane.sh", exceeds, "", true},
      {"/over-undeclared/getbrevane.sh", exceeds},
      {"/huge-undeclared/getbrevane.sh", exceeds},
      {"/to-http/getbrevane.sh", "download Brevane installer: ", "\"http\"", true},
      {"/loop/getbrevane.sh", "download Brevane installer: ", "redirects", true},
      {"/c0/getbrevane.sh", "download Brevane installer: ", "redirects", true},  // eleven redirects
  };
  for (const auto& c : cases) {
    // A TMPDIR that cannot hold a directory proves that none was attempted.
    std::optional<ScopedEnv> noTmp;
    // TMPDIR names a path that does not exist. Any attempt to create the directory would then fail
    // with a message other than the expected one.
    if (c.beforeDirectory) noTmp.emplace("TMPDIR", tmp_.file("absent").c_str());
    SeenScript seen;
    const Error err = install(Context::background(), c.path, recordRun(seen));
    // Failures worded by the HTTP client are checked by prefix and one key word, because the rest
    // of their text is the client's own.
    if (!c.detail.empty()) {
      EXPECT_THAT(err.message(), StartsWith(c.message)) << c.path;
      EXPECT_THAT(err.message(), HasSubstr(c.detail)) << c.path;
    } else {
      EXPECT_EQ(err.message(), c.message) << c.path;
    }
    // A refused download must never reach the run operation.
    EXPECT_EQ(seen.calls, 0) << c.path;
    EXPECT_THAT(entries(tmp_.path()), ::testing::IsEmpty()) << c.path;
  }
}

// A second server with certificates from another CA, which SSL_CERT_FILE does not name, must be
// refused before any script is saved or run.
TEST_F(InstallerTest, UntrustedCertificateIsRefused) {
  TempDir otherDir;
  auto other = test::makeTestCertificates(otherDir.path());
  ASSERT_TRUE(other) << other.error();
  auto server =
      HttpsServer::start({.certs = *other, .dir = "", .routes = {{.path = "/ok/getbrevane.sh", .body = "x"}}});
  ASSERT_TRUE(server) << server.error();
  SeenScript seen;
  auto client = newHttpClient();
  const Error err = installBrevane(Context::background(), server->url("/ok/getbrevane.sh"), *client, recordRun(seen));
  EXPECT_THAT(err.message(), StartsWith("download Brevane installer: "));
  EXPECT_THAT(err.message(), HasSubstr("certificate"));
  EXPECT_EQ(seen.calls, 0);
}

// Covers three ways a stalled body can end: cancelling the context, a context deadline, and the
// client's own timeout. The first and third are reported under save, because the head had already
// arrived and the script file was being written.
TEST_F(InstallerTest, ContextAndTimeLimitAbortTheDownload) {
  SeenScript seen;
  // The head arrives, then nothing: cancelled once the script file exists.
  auto [ctx, cancel] = core::withCancel(Context::background());
  std::thread canceller([&, &cancel = cancel] {
    // Waits up to 6000 × 10 ms, about a minute, for the script file to appear. It then cancels in
    // any case, so the install cannot hang the test.
    for (int i = 0; i < 6000 && entries(tmp_.path()).empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel.cancel();
  });
  Error err = install(ctx, "/stall/getbrevane.sh", recordRun(seen));
  canceller.join();
  EXPECT_EQ(err.message(), "save Brevane installer: context canceled");
  EXPECT_TRUE(core::is(err, core::contextCanceled()));

  // The 300 ms deadline runs out while the body stalls. is() finds deadlineExceeded through the
  // wrapping.
  auto [short_, cancelShort] = core::withTimeout(Context::background(), 300ms);
  err = install(short_, "/stall/getbrevane.sh", recordRun(seen));
  EXPECT_TRUE(core::is(err, core::deadlineExceeded())) << err.message();

  // The client's own time limit covers the body as well.
  auto client = newHttpClient({.timeout = 300ms});
  err = installBrevane(Context::background(), server_->url("/stall/getbrevane.sh"), *client, recordRun(seen));
  EXPECT_THAT(err.message(), StartsWith("save Brevane installer: "));
  EXPECT_THAT(err.message(), HasSubstr("timed out"));
  // seen is shared by all three installs, so zero here means none of them ran the script.
  EXPECT_EQ(seen.calls, 0);
}

// A client that replays a scripted exchange, for the failures a real server
// cannot easily produce.
class ScriptedClient final : public HttpClient {
 public:
  // sendHead decides whether onHead is called before failing. failure is returned from every send.
  ScriptedClient(bool sendHead, Error failure) : sendHead_(sendHead), failure_(std::move(failure)) {}
  Error send(const Context&, const HttpRequest&, HttpResponseHandler& handler) override {
    // The partial body goes to the handler only if it accepts the head, as when a connection
    // breaks in the middle of the body.
    if (sendHead_ && handler.onHead({.status = 200, .statusText = "200 OK", .contentLength = {}})) {
      (void)handler.onBody("partial");
    }
    return failure_;
  }

 private:
  bool sendHead_;
  Error failure_;
};

// Checks which step the message names. A client failure before the head is the download and after
// the head the save; an unusable URL fails while the request is created.
TEST_F(InstallerTest, FailuresKeepTheirCause) {
  const Error cause("connection reset by peer");
  struct Case {
    bool sendHead;
    std::string url, message;
  } cases[] = {
      {false, "https://h.example/getbrevane.sh", "download Brevane installer: connection reset by peer"},
      {true, "https://h.example/getbrevane.sh", "save Brevane installer: connection reset by peer"},
      {false, "no url at all", "create Brevane installer request: "},
      {false, "https://h.example/", "create Brevane installer request: "},
  };
  // The non-URL and the address that ends in '/' are both expected to fail while creating the
  // request.
  for (const auto& c : cases) {
    ScriptedClient client(c.sendHead, cause);
    SeenScript seen;
    const Error err = installBrevane(Context::background(), c.url, client, recordRun(seen));
    EXPECT_THAT(err.message(), StartsWith(c.message)) << c.url;
    // Only the two client failures are expected to carry cause through their wrapping.
    if (c.message.ends_with("peer")) {
      EXPECT_TRUE(core::is(err, cause)) << c.url;
    }
    EXPECT_EQ(seen.calls, 0);
  }
  // A failing run operation is wrapped with its cause kept.
  ScriptedClient ok(true, Error());
  const Error runFailure("exit status 9");
  const Error err = installBrevane(Context::background(), "https://h.example/getbrevane.sh", ok,
                                   [&](const Context&, const std::string&) { return runFailure; });
  EXPECT_EQ(err.message(), "run Brevane installer: exit status 9");
  // The run failure must stay reachable by identity under the run prefix.
  EXPECT_TRUE(core::is(err, runFailure));
}

// Runs real scripts through runPlatformBrevaneInstaller. The report case shows the script gets its
// own path as $0 and one argument, install. BREVANE_PROMPT_USE_STDIN is set once, to 0, while the
// longer look-alike name keeps its value, and stdin is at end of file.
TEST_F(InstallerTest, RunsTheScriptWithBash) {
  ScopedEnv prompt("BREVANE_PROMPT_USE_STDIN", "1");
  ScopedEnv longer("BREVANE_PROMPT_USE_STDIN_X", "kept");
  struct Case {
    std::string path;
    // After the exit status comes the script's output, trimmed of surrounding white space, when it
    // printed any.
    std::vector<std::string> want;  // the message starts with the first and contains the others
  } cases[] = {
      {"/report/getbrevane.sh",
       {"run Brevane installer: exit status 3: args=" + tmp_.path() + "/brevane-installer-",
        "/getbrevane.sh|install|1\nentries=1\nvalue=0 longer=kept\nstdin=eof"}},
      {"/silent/getbrevane.sh", {"run Brevane installer: exit status 5"}},
      {"/noisy/getbrevane.sh", {"run Brevane installer: exit status 2: it broke"}},
      {"/ok/getbrevane.sh", {}},
  };
  for (const auto& c : cases) {
    const Error err = install(Context::background(), c.path, runPlatformBrevaneInstaller);
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.path << ": " << err.message();
      continue;
    }
    EXPECT_THAT(err.message(), StartsWith(c.want[0])) << c.path;
    for (size_t i = 1; i < c.want.size(); ++i) EXPECT_THAT(err.message(), HasSubstr(c.want[i])) << c.path;
    // A single-part expectation is checked exactly, so nothing may follow the exit status.
    if (c.want.size() == 1) {
      EXPECT_EQ(err.message(), c.want[0]);
    }
  }
}

// sleepy would run for ten minutes. The 3 s deadline must end it, and the failure is reported
// under the run step.
TEST_F(InstallerTest, ScriptKilledAtTheDeadline) {
  auto [ctx, cancel] = core::withTimeout(Context::background(), 3s);
  const Error err = install(ctx, "/sleepy/getbrevane.sh", runPlatformBrevaneInstaller);
  EXPECT_THAT(err.message(), StartsWith("run Brevane installer: "));
}

// InstallBrevane takes its base from BREVANE_INSTALLER_BASE_URL and runs the gate script, which
// waits for a release file. While it waits, the service lock must be held by the installer thread.
TEST_F(InstallerTest, InstallBrevaneHoldsTheServiceLockThroughout) {
  ScopedEnv base("BREVANE_INSTALLER_BASE_URL", server_->url("/gate").c_str());
  ScopedEnv gate("GATE_DIR", tmp_.path().c_str());
  Error err;
  std::thread installer([&] { err = InstallBrevane(Context::background()); });
  const std::string started = tmp_.file("started");
  // Waits up to about a minute for the script to signal that it has started.
  for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(started));
  // The lock is held by the installer thread while the script waits, so try_lock from this thread
  // must fail.
  EXPECT_FALSE(serviceLock().try_lock()) << "the script runs without the service lock";
  test::writeFile(tmp_.file("release"), "");
  installer.join();
  EXPECT_FALSE(err) << err.message();
  // After the install returns the lock must be free. It is unlocked again so later tests can take
  // it.
  ASSERT_TRUE(serviceLock().try_lock());
  serviceLock().unlock();
  // started and release are removed so that TearDown finds TMPDIR empty.
  std::filesystem::remove(started);
  std::filesystem::remove(tmp_.file("release"));
}

// An http base is refused with the same message brevaneInstallerURL gives.
TEST_F(InstallerTest, InstallBrevaneRefusesAnInvalidBase) {
  ScopedEnv base("BREVANE_INSTALLER_BASE_URL", "http://127.0.0.1/");
  EXPECT_EQ(InstallBrevane(Context::background()).message(),
            "invalid BREVANE_INSTALLER_BASE_URL: \"http://127.0.0.1/\"");
}

}  // namespace
}  // namespace brevane::bus
