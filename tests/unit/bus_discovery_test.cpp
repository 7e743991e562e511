// Finding the service executable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "bus/internal.h"
#include "core/lookpath.h"
#include "tests/support/fixture.h"

namespace brevane::bus {
namespace {

using core::Error;

// Replaces each lookup that findBrevaneExecutable takes: environment variables, the PATH search,
// the program's own path, and an executability test that is true only for members of
// `executables`. By default the PATH search reports not found and the own path fails.
struct Probes {
  std::map<std::string, std::string, std::less<>> env;
  std::expected<std::string, Error> pathResult = std::unexpected(core::errNotFound());
  std::expected<std::string, Error> ownPath = std::unexpected(Error("unknown"));
  std::set<std::string> executables;

  // The lambdas capture this Probes. An unset variable reads as an empty string, and the PATH
  // probe ignores the name it is asked for.
  std::expected<std::string, Error> find() const {
    return findBrevaneExecutable(
        [&](std::string_view name) {
          auto it = env.find(name);
          return it == env.end() ? std::string() : it->second;
        },
        [&](std::string_view) { return pathResult; }, [&] { return ownPath; },
        [&](const std::string& p) { return executables.contains(p); });
  }
};

// Together the cases fix the search order. First comes the override: it is trimmed, tested as
// written ("/opt/tools/./brevane" is in the executable set) and returned cleaned. An override that
// is not executable fails even when the home candidate exists. Next comes the PATH result, then
// candidate paths when the PATH search fails.
TEST(FindExecutable, InjectedProbes) {
  struct Case {
    std::string name;
    Probes probes;
    std::string want;
    std::string error = {};
  } cases[] = {
      {"override is trimmed and cleaned",
       {.env = {{"BREVANE_EXECUTABLE", "  /opt/tools/./brevane \t"}},
        .pathResult = "/usr/bin/brevane",
        .executables = {"/opt/tools/./brevane"}},
       "/opt/tools/brevane"},
      {"override that is not executable stops the search",
       {.env = {{"BREVANE_EXECUTABLE", " /nope "}, {"HOME", "/h"}},
        .pathResult = "/usr/bin/brevane",
        .executables = {"/h/.brevane/bin/brevane"}},
       "",
       "BREVANE_EXECUTABLE is not executable: /nope"},
      {"search path wins over candidates",
       {.env = {{"HOME", "/h"}}, .pathResult = "/usr/bin/brevane", .executables = {"/h/.brevane/bin/brevane"}},
       "/usr/bin/brevane"},
      {"search path error falls back to candidates",
       {.env = {{"HOME", "/h"}},
        .pathResult = std::unexpected(core::errDot()),
        .executables = {"/h/.local/share/brevane/bin/brevane"}},
       "/h/.local/share/brevane/bin/brevane"},
      {"candidates in order beside the program first",
       {.env = {{"HOME", "/h"}},
        .ownPath = "/app/Contents/MacOS/client",
        .executables = {"/app/Contents/Resources/backend/brevane", "/h/.brevane/bin/brevane"}},
       "/app/Contents/Resources/backend/brevane"},
      {"bin beside the program",
       {.ownPath = "/opt/b/client", .executables = {"/opt/b/bin/brevane", "/opt/b/backend/x"}},
       "/opt/b/bin/brevane"},
      {"blank home and unknown own path find nothing",
       {.env = {{"HOME", "  "}}, .executables = {"/.brevane/bin/brevane"}},
       ""},
  };
  // An empty expected error means the search must succeed with `want`.
  for (const auto& c : cases) {
    auto got = c.probes.find();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// HOME " /h " is trimmed to /h. The own path /opt/b/client yields /opt/b/backend/brevane, then
// Resources/backend under the parent /opt, then /opt/b/bin/brevane, then the two home paths. An
// empty HOME and an empty own path yield no candidates at all.
TEST(CandidatePaths, OrderAndOmissions) {
  const auto env = [](std::string home) {
    return [home](std::string_view name) { return name == "HOME" ? home : std::string(); };
  };
  const auto own = [] { return std::expected<std::string, Error>("/opt/b/client"); };
  const auto none = [] { return std::expected<std::string, Error>(""); };
  EXPECT_EQ(brevaneCandidatePaths(env(" /h "), own),
            (std::vector<std::string>{"/opt/b/backend/brevane", "/opt/Resources/backend/brevane",
                                      "/opt/b/bin/brevane", "/h/.brevane/bin/brevane",
                                      "/h/.local/share/brevane/bin/brevane"}));
  EXPECT_EQ(brevaneCandidatePaths(env(""), none), std::vector<std::string>{});
}

// On a real file system, a symlink to an executable counts, a directory or a link to one does not,
// mode 0010 counts, and 0644 and a missing file do not.
TEST(FindExecutable, RealFileSystem) {
  test::TempDir dir;
  test::writeScript(dir.file("bin/brevane"), "exit 0\n");
  std::filesystem::create_symlink(dir.file("bin/brevane"), dir.file("link"));
  std::filesystem::create_directories(dir.file("dir"));
  std::filesystem::create_directory_symlink(dir.file("dir"), dir.file("dirlink"));
  test::writeFile(dir.file("groupx"), "", 0010);
  test::writeFile(dir.file("plain"), "", 0644);

  EXPECT_TRUE(isExecutableFile(dir.file("bin/brevane")));
  EXPECT_TRUE(isExecutableFile(dir.file("link")));
  EXPECT_TRUE(isExecutableFile(dir.file("groupx")));  // any execute bit counts
  EXPECT_FALSE(isExecutableFile(dir.file("dirlink")));
  EXPECT_FALSE(isExecutableFile(dir.file("dir")));
  EXPECT_FALSE(isExecutableFile(dir.file("plain")));
  EXPECT_FALSE(isExecutableFile(dir.file("missing")));

  // Along PATH: an entry "." or an empty entry is never accepted.
  const std::string cwd = std::filesystem::current_path();
  // Moving into bin means "brevane" would resolve in the current directory if "." or an empty PATH
  // entry were honoured. EXPECT rather than ASSERT keeps the restore at the end reachable.
  std::filesystem::current_path(dir.file("bin"));
  for (const std::string path : {".", "", ":", "bin"}) {
    auto got = core::lookPath("brevane", path);
    EXPECT_FALSE(got) << "PATH=" << path;
  }
  // "." is refused with errDot, while an empty PATH gives errNotFound.
  EXPECT_TRUE(core::is(core::lookPath("brevane", ".").error(), core::errDot()));
  EXPECT_TRUE(core::is(core::lookPath("brevane", "").error(), core::errNotFound()));
  // The first entry has no brevane. The second ends in a slash, yet the result equals
  // dir.file("bin/brevane"), so the join adds no extra separator.
  EXPECT_EQ(core::lookPath("brevane", dir.file("dir") + ":" + dir.path() + "/bin/").value(), dir.file("bin/brevane"));
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace brevane::bus
