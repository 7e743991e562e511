// Resolution of the service's web address: override, environment files, wildcard hosts, default.
#include "bus/url.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "bus/url_internal.h"
#include "tests/support/fixture.h"

namespace brevane::bus {
namespace {

// A made-up home directory and the two env files looked for under it by default, in the order they
// are tried.
const std::string kHome = "/home/u";
const std::string kFirst = kHome + "/.brevane/data/brevane.env";
const std::string kSecond = kHome + "/.local/share/brevane/data/brevane.env";
// Longer than the line limit exercised in ReadEnvValues.LineLimit.
const std::string kLong(70000, 'x');

// A home lookup that returns the given directory, or fails when it is nullopt.
HomeDirLookup homeIs(std::optional<std::string> home) {
  return [home]() -> std::expected<std::string, core::Error> {
    if (!home) return std::unexpected(core::Error("no home"));
    return *home;
  };
}

// An environment reader over a fixed map. Unset names read as empty strings, so unset and empty
// look the same to the code under test.
EnvReader envOf(std::map<std::string, std::string> env) {
  return [env = std::move(env)](std::string_view name) {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::string() : it->second;
  };
}

// The four outside operations over an imaginary machine.
struct Machine {
  // HOME is present unless a test replaces the whole map.
  std::map<std::string, std::string> env = {{"HOME", kHome}};
  std::map<std::string, std::string> files;  // path -> content
  std::optional<std::string> home = kHome;   // nullopt: the lookup fails
  std::string lan;
  // Counts LAN lookups, so the tests can check that the LAN address is asked for only when a
  // wildcard host needs it.
  int lanCalls = 0;
  // Every path the resolver tried to open, in order.
  std::vector<std::string> opened;

  // Runs resolveBrevaneURL with all four outside operations backed by this struct. A path missing
  // from files fails to open with an error that names it.
  std::string resolve() {
    auto open = [this](const std::string& path) -> std::expected<std::unique_ptr<ByteStream>, core::Error> {
      opened.push_back(path);
      auto it = files.find(path);
      if (it == files.end()) return std::unexpected(core::Error("open " + path + ": no such file or directory"));
      return std::make_unique<MemoryStream>(it->second);
    };
    auto lanHost = [this] {
      ++lanCalls;
      return lan;
    };
    return resolveBrevaneURL(envOf(env), homeIs(home), open, lanHost);
  }
};

TEST(ResolveBrevaneURL, Table) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;  // added to HOME
    std::map<std::string, std::string> files;
    std::string lan;
    std::string want;
    // Expected number of LAN lookups. The lookup is made for a wildcard host only, and not when a
    // usable or slash-containing public host is given.
    int lanCalls = 0;
  } cases[] = {
      {"override trimmed, not checked",
       {{"BREVANE_URL", " \t not a url\u3000\n"}},
       {{kFirst, "HOST=h\nPORT=1\n"}},
       "",
       "not a url"},
      {"override of blanks only is ignored",
       {{"BREVANE_URL", " \u00a0\t"}},
       {{kFirst, "HOST=h\nPORT=1\n"}},
       "",
       "http://h:1"},
      {"no file anywhere", {}, {}, "10.0.0.7", "http://127.0.0.1:3333"},
      {"plain host and port", {}, {{kFirst, "HOST=127.0.0.1\nPORT=8080\n"}}, "", "http://127.0.0.1:8080"},
      {"exported, quoted wildcard, nothing to replace it",
       {},
       {{kFirst, "export HOST=\"0.0.0.0\"\nPORT='3000'\n"}},
       "",
       "http://127.0.0.1:3000",
       1},
      {"wildcard :: and a public IPv6 host",
       {{"BREVANE_PUBLIC_HOST", " fd00::5 "}},
       {{kFirst, "HOST=::\nPORT=3000"}},
       "10.0.0.7",
       "http://[fd00::5]:3000"},
      {"brackets removed, then put back", {}, {{kFirst, "HOST=[::1]\nPORT=3000"}}, "", "http://[::1]:3000"},
      {"brackets in any mix at both ends", {}, {{kFirst, "HOST=[[a]b]]][\nPORT=1"}}, "", "http://a]b:1"},
      {"[] is a wildcard", {}, {{kFirst, "HOST=[]\nPORT=3000"}}, "10.0.0.7", "http://10.0.0.7:3000", 1},
      {"a file without HOST is passed over", {}, {{kFirst, "PORT=3000"}}, "10.0.0.7", "http://127.0.0.1:3333"},
      {"0.0.0.0 takes the LAN address",
       {},
       {{kFirst, "HOST=0.0.0.0\nPORT=3000"}},
       "10.0.0.7",
       "http://10.0.0.7:3000",
       1},
      {"LAN IPv6 address bracketed", {}, {{kFirst, "HOST=::\nPORT=3000"}}, "fd00::2", "http://[fd00::2]:3000", 1},
      {"public host with a slash: loopback, LAN not asked",
       {{"BREVANE_PUBLIC_HOST", "a/b"}},
       {{kFirst, "HOST=0.0.0.0\nPORT=3000"}},
       "10.0.0.7",
       "http://127.0.0.1:3000"},
      {"public host with brackets is used as it is",
       {{"BREVANE_PUBLIC_HOST", "[fd00::5]"}},
       {{kFirst, "HOST=::\nPORT=1"}},
       "",
       "http://[[fd00::5]]:1"},
      {"written-out zero address is no wildcard",
       {},
       {{kFirst, "HOST=0:0:0:0:0:0:0:0\nPORT=1"}},
       "10.0.0.7",
       "http://[0:0:0:0:0:0:0:0]:1"},
      {"port keeps its leading zeros", {}, {{kFirst, "HOST=h\nPORT= 08080 "}}, "", "http://h:08080"},
      {"port loses a plus sign", {}, {{kFirst, "HOST=h\nPORT=+80"}}, "", "http://h:80"},
      {"host with white space inside passes", {}, {{kFirst, "HOST= my host \nPORT=1"}}, "", "http://my host:1"},
      {"first file invalid, second decides",
       {},
       {{kFirst, "HOST=a\nPORT=65536\n"}, {kSecond, "HOST=b\nPORT=2\n"}},
       "",
       "http://b:2"},
      {"host with a slash: passed over",
       {},
       {{kFirst, "HOST=a/b\nPORT=1"}, {kSecond, "HOST=b\nPORT=2"}},
       "",
       "http://b:2"},
      {"host with a backslash: passed over", {}, {{kFirst, "HOST=a\\b\nPORT=1"}}, "", "http://127.0.0.1:3333"},
      {"first HOST line decides", {}, {{kFirst, "HOST=a\nHOST=b\nPORT=1"}}, "", "http://a:1"},
      {"an empty first HOST makes the file invalid",
       {},
       {{kFirst, "HOST=\nHOST=b\nPORT=1"}, {kSecond, "HOST=c\nPORT=2"}},
       "",
       "http://c:2"},
      {"ignored lines", {}, {{kFirst, "host=x\nHOST x\n# HOST=y\nHOST=a\nPORT=1"}}, "", "http://a:1"},
      {"BREVANE_DATA first",
       {{"BREVANE_DATA", "~/custom"}},
       {{kFirst, "HOST=a\nPORT=1"}, {kHome + "/custom/brevane.env", "HOST=d\nPORT=4"}},
       "",
       "http://d:4"},
  };
  // Each case starts from a fresh Machine, so call counts and opened paths do not carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    // The case's variables are added next to HOME.
    m.env.insert(c.env.begin(), c.env.end());
    m.files = c.files;
    m.lan = c.lan;
    EXPECT_EQ(m.resolve(), c.want);
    EXPECT_EQ(m.lanCalls, c.lanCalls);
  }
}

// A port is decimal digits with an optional leading plus, from 1 to 65535, leading zeros allowed.
// Anything else, including a number too large for any integer type, makes the file invalid.
TEST(ResolveBrevaneURL, ValidPortsOnly) {
  struct Case {
    std::string port;
    bool valid;
  } cases[] = {
      {"1", true},      {"65535", true}, {"08080", true}, {"+80", true},  {"0", false},
      {"65536", false}, {"80a", false},  {"", false},     {"-1", false},  {"-0", false},
      {"+", false},     {"8 0", false},  {"0x50", false}, {"1e3", false}, {"99999999999999999999999", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validHostAndPort("h", c.port), c.valid) << c.port;
    Machine m;
    m.files = {{kFirst, "HOST=h\nPORT=" + c.port}};
    // With only one file, an invalid port must leave the default address.
    EXPECT_EQ(m.resolve() == "http://127.0.0.1:3333", !c.valid) << c.port;
  }
  // validHostAndPort judges the host as written, so [] passes while an empty host fails.
  EXPECT_TRUE(validHostAndPort("[]", "1"));
  EXPECT_FALSE(validHostAndPort("", "1"));
  for (std::string_view host : {"", "0.0.0.0", "::"}) EXPECT_TRUE(isWildcardHost(host)) << host;
  for (std::string_view host : {"0", "::0", "0:0:0:0:0:0:0:0", " ::", "[]"}) EXPECT_FALSE(isWildcardHost(host)) << host;
}

// With HOME blank and the home lookup failing, only BREVANE_DATA's file is tried. With that unset
// too, nothing is opened at all.
TEST(ResolveBrevaneURL, NoHomeLeavesOnlyTheDataDirectory) {
  Machine m;
  m.env = {{"HOME", " "}, {"BREVANE_DATA", "/srv/b"}};
  m.home = std::nullopt;
  m.resolve();
  EXPECT_EQ(m.opened, std::vector<std::string>{"/srv/b/brevane.env"});

  m.env.erase("BREVANE_DATA");
  m.opened.clear();
  EXPECT_EQ(m.resolve(), "http://127.0.0.1:3333");
  EXPECT_TRUE(m.opened.empty());
}

// BREVANE_DATA's file comes first, then the two defaults. A non-blank HOME is trimmed and used,
// and the lookup only fills in for an empty HOME. Paths are cleaned, and a repeated path keeps
// only its first place, so naming the second default moves it to the front.
TEST(BrevaneEnvPaths, Table) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> home;
    std::vector<std::string> want;
  } cases[] = {
      {{{"HOME", kHome}}, kHome, {kFirst, kSecond}},
      {{{"HOME", " /home/u/ \t"}}, std::nullopt, {kFirst, kSecond}},
      {{{"HOME", ""}}, "/h/", {"/h/.brevane/data/brevane.env", "/h/.local/share/brevane/data/brevane.env"}},
      {{{"HOME", ""}}, std::nullopt, {}},
      {{{"HOME", kHome}, {"BREVANE_DATA", "~/custom"}}, kHome, {kHome + "/custom/brevane.env", kFirst, kSecond}},
      // The default directory named again: tried once, first.
      {{{"HOME", kHome}, {"BREVANE_DATA", " /home/u//.brevane/./data/ "}}, kHome, {kFirst, kSecond}},
      {{{"HOME", kHome}, {"BREVANE_DATA", "~/.local/share/brevane/data"}}, kHome, {kSecond, kFirst}},
      {{{"BREVANE_DATA", "data/../rel"}}, std::nullopt, {"rel/brevane.env"}},
  };
  for (const auto& c : cases) {
    // The streamed variable value tells which case failed.
    EXPECT_EQ(brevaneEnvPaths(envOf(c.env), homeIs(c.home)), c.want)
        << (c.env.contains("BREVANE_DATA") ? c.env.at("BREVANE_DATA") : c.env.at("HOME"));
  }
}

TEST(ExpandHome, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> home;
    std::string want;
  } cases[] = {
      {"~", "/h/", "/h"},
      {"~/a/../b/", "/h", "/h/b"},
      {"~\\x", "/h", "/h/x"},
      {"~/x", " /h", " /h/x"},  // the home directory is used as returned
      {"~/x", "  ", "~/x"},
      {"~/x", std::nullopt, "~/x"},
      {"~user/x", "/h", "~user/x"},
      {"a/~/./b//", "/h", "a/~/b"},
      {"", "/h", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(expandHome(c.path, homeIs(c.home)), c.want) << c.path;

  // Each path keeps its cleaned form at its first position, and later paths that clean to the same
  // form are dropped: b/.. becomes '.', and the later '.' goes.
  EXPECT_EQ(uniquePaths({"/a/b", "/a//b/", "b/..", ".", "/a/c"}), (std::vector<std::string>{"/a/b", ".", "/a/c"}));
}

// Renders parsed values as KEY=value; in key order, not file order. Values over 40 bytes are shown
// by size, to keep failure messages short.
std::string showValues(const EnvValues& values) {
  std::string out;
  for (const auto& [k, v] : values) out += k + "=" + (v.size() > 40 ? std::to_string(v.size()) + " bytes" : v) + ";";
  return out;
}

// Only HOST and PORT are kept, each from the first line that sets it, even when that value is
// empty. An export prefix needs spaces after it, since a tab or no gap leaves the line unread.
// Unicode white space is trimmed around key and value. Quote characters are stripped from both
// ends in any mix, but kept inside, and # is never a comment after the value.
TEST(ReadEnvValues, Lines) {
  struct Case {
    std::string text;
    std::string want;  // as showValues writes it
  } cases[] = {
      {"HOST=a\nPORT=1\n", "HOST=a;PORT=1;"},
      {"HOST=a\r\nPORT=1\r\n", "HOST=a;PORT=1;"},
      {"HOST=a\nPORT=1", "HOST=a;PORT=1;"},
      {"  export HOST = \"'a'\"\n", "HOST=a;"},
      {"export  HOST=a", "HOST=a;"},
      {"export\tHOST=a\nexportHOST=b", ""},
      {"HOST=\"a=b\" \nPORT='1\"", "HOST=a=b;PORT=1;"},
      {"HOST=a\"b'c", "HOST=a\"b'c;"},
      {"HOST=a # not a comment", "HOST=a # not a comment;"},
      {"#HOST=a\n   # HOST=b\nHOST", ""},
      {"host=a\nHost=b\nHOSTS=c\nX=HOST", ""},
      {"HOST=\nHOST=b\nPORT=1\nPORT=2", "HOST=;PORT=1;"},
      {"\u00a0HOST\u3000=\u2003a\u0085", "HOST=a;"},
      {"HOST=\"\"", "HOST=;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    MemoryStream stream(c.text);
    EXPECT_EQ(showValues(readEnvValues(stream)), c.want) << c.text;
  }
}

// The line limit, counted with the newline, whatever the size of each read.
TEST(ReadEnvValues, LineLimit) {
  // A line longer than 65,536 bytes, counting its newline, ends the reading. Values before it are
  // kept and nothing after it is read. A last line without a newline is measured as if it had one,
  // so a last line of 65,535 bytes passes.
  auto line = [](std::size_t size) { return std::string(size, '#'); };
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  } cases[] = {
      {"65,535 bytes and newline", line(65535) + "\nHOST=a\n", "HOST=a;"},
      {"65,536 bytes and newline", "PORT=1\n" + line(65536) + "\nHOST=a\n", "PORT=1;"},
      {"carriage return counts", line(65534) + "\r\nHOST=a\n", "HOST=a;"},
      {"carriage return counts, too long", line(65535) + "\r\nHOST=a\n", ""},
      {"last line of 65,535 bytes", "PORT=1\nHOST=" + std::string(65530, 'h'), "HOST=65530 bytes;PORT=1;"},
      {"last line of 65,536 bytes", "PORT=1\nHOST=" + std::string(65531, 'h'), "PORT=1;"},
      {"70,000 bytes before the keys", kLong + "\nHOST=a\nPORT=1\n", ""},
      {"70,000 bytes after the keys", "HOST=a\nPORT=1\n" + kLong + "\n", "HOST=a;PORT=1;"},
      {"many short lines", std::string(200000, '\n') + "HOST=a", "HOST=a;"},
  };
  for (const auto& c : cases) {
    // Each text is read in chunks of 1 byte, just under and just over 4096, and all at once. The
    // limit must not depend on where the reads split a line.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4095}, std::size_t{4097}, SIZE_MAX}) {
      MemoryStream stream(c.text, chunk);
      EXPECT_EQ(showValues(readEnvValues(stream)), c.want) << c.name << ", reads of " << chunk;
    }
  }
}

TEST(ReadEnvValues, ReadFailureKeepsEarlierLines) {
  // The line cut short by the failure is not used: it would give a truncated value.
  MemoryStream stream("HOST=a\nPORT=80", 3, /*failAtEnd=*/true);
  // Reads of 3 bytes with a failure after the last one: only the completed HOST line counts.
  EXPECT_EQ(showValues(readEnvValues(stream)), "HOST=a;");
}

// Real files: whatever stands where the first file belongs, the second decides,
// and no descriptor is left open.
TEST(ResolveBrevaneURL, RealFiles) {
  // Uses the real filesystem with HOME set to a temporary directory. Only the second default file
  // is written beforehand.
  test::TempDir dir;
  const std::string first = dir.path() + "/.brevane/data/brevane.env";
  const std::string second = dir.path() + "/.local/share/brevane/data/brevane.env";
  test::writeFile(second, "HOST=second\nPORT=2\n");
  // BREVANE_URL and BREVANE_DATA are given nullptr, so neither can decide the address ahead of the
  // files.
  test::ScopedEnv url("BREVANE_URL", nullptr), data("BREVANE_DATA", nullptr), home("HOME", dir.path().c_str());
  const int descriptors = test::openDescriptorCount();

  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;
  } cases[] = {
      {"a valid file", [&] { test::writeFile(first, "HOST=first\nPORT=1\n"); }, "http://first:1"},
      {"a directory", [&] { ASSERT_EQ(::mkdir(first.c_str(), 0755), 0); }, "http://second:2"},
      // Tests run as root, where permission bits do not stop a read: a
      // symbolic link to itself cannot be opened by anyone.
      {"a file that cannot be opened", [&] { ASSERT_EQ(::symlink(first.c_str(), first.c_str()), 0); },
       "http://second:2"},
      {"a FIFO without writer", [&] { ASSERT_EQ(::mkfifo(first.c_str(), 0644), 0); }, "http://second:2"},
      {"a long line before the keys", [&] { test::writeFile(first, kLong + "\nHOST=first\nPORT=1\n"); },
       "http://second:2"},
      {"a long line after the keys", [&] { test::writeFile(first, "HOST=first\nPORT=1\n" + kLong); }, "http://first:1"},
  };
  // Each case first removes whatever the previous one left at the first path. The FIFO case needs
  // the open or read to return without a writer, or the test would hang.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(first);
    c.make();
    EXPECT_EQ(BrevaneURL(), c.want);
    // The descriptor count must be unchanged after every case, including the ones whose open or
    // read fails.
    EXPECT_EQ(test::openDescriptorCount(), descriptors);
  }

  // Opening a directory succeeds; reading it yields nothing.
  auto stream = openForReading(dir.path());
  ASSERT_TRUE(stream);
  EXPECT_TRUE(readEnvValues(**stream).empty());
  // close returns an empty Error, and a missing path fails to open.
  EXPECT_FALSE((*stream)->close());
  EXPECT_FALSE(openForReading(dir.path() + "/missing"));
}

// Interface lists as the system gives them, built by hand.
class InterfaceList {
 public:
  // Fills one sockaddr_storage per entry. An IPv4 or IPv6 text sets that family and address;
  // anything else becomes an AF_PACKET entry with no IP address, as link-layer entries appear in
  // real interface lists.
  InterfaceList& add(std::string_view text) {
    auto& storage = storage_.emplace_back();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // emplace_back value-initializes the storage, so the fields not set here are zero.
    if (inet_pton(AF_INET, std::string(text).c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, std::string(text).c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
    } else {
      storage.ss_family = AF_PACKET;  // a link-layer entry: no IP address
    }
    return link(reinterpret_cast<sockaddr*>(&storage));
  }
  // An entry whose ifa_addr is null, which the code under test must pass over.
  InterfaceList& addWithoutAddress() { return link(nullptr); }
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  // Appends a value-initialized entry, whose ifa_next is null, and links the previous entry to it,
  // so the last entry ends the list.
  InterfaceList& link(sockaddr* addr) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_addr = addr;
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    return *this;
  }
  std::deque<sockaddr_storage> storage_;  // deques keep their elements in place
  // Entries point into storage_ and into each other, so both deques must outlive any use of
  // head().
  std::deque<ifaddrs> entries_;
};

// Expects the first address in list order that lies in 10/8, 172.16/12, 192.168/16 or fc00::/7,
// written in inet_ntop's canonical form. Loopback, link-local, fec0::, IPv4-mapped, public and
// address-less entries are passed over.
TEST(PrivateLANHost, FirstPrivateInListOrder) {
  struct Case {
    std::vector<std::string> addrs;  // "-" for an entry without address
    std::string want;
  } cases[] = {
      {{"203.0.113.5", "10.0.0.7", "192.168.1.2"}, "10.0.0.7"},
      {{"127.0.0.1", "::1", "169.254.1.1", "fe80::1", "link", "-", "192.168.1.2"}, "192.168.1.2"},
      {{"172.15.255.255", "172.32.0.1", "11.0.0.1", "192.169.0.1", "172.31.255.255"}, "172.31.255.255"},
      {{"172.16.0.1"}, "172.16.0.1"},
      {{"2001:db8::1", "fec0::1", "FD00:0:0:0:0:0:0:5"}, "fd00::5"},
      {{"fc00:0:0:1:0:0:0:0"}, "fc00:0:0:1::"},
      {{"fd12:0:0:0:1:0:0:1"}, "fd12::1:0:0:1"},
      {{"::ffff:10.0.0.1", "203.0.113.5", "fe80::1"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    InterfaceList list;
    // The conditional only picks which builder to call for each entry; its value is discarded.
    for (const auto& a : c.addrs) a == "-" ? list.addWithoutAddress() : list.add(a);
    EXPECT_EQ(firstPrivateHost(list.head()), c.want) << testing::PrintToString(c.addrs);
  }
}

// The real machine may have no private address. If it has one, it must lie in a private range and
// already be in canonical form.
TEST(PrivateLANHost, RealInterfacesGiveNothingOrAPrivateAddress) {
  std::string host = privateLANHost();
  if (host.empty()) return;
  in_addr v4{};
  in6_addr v6{};
  char canonical[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4);
    // 10/8, 172.16/12 (second byte 16 to 31, so its high nibble is 0x10), or 192.168/16.
    EXPECT_TRUE(b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)) << host;
    inet_ntop(AF_INET, &v4, canonical, sizeof canonical);
  } else {
    ASSERT_EQ(inet_pton(AF_INET6, host.c_str(), &v6), 1) << host;
    // fc00::/7: clearing the low bit of the first byte gives 0xfc.
    EXPECT_EQ(v6.s6_addr[0] & 0xfe, 0xfc) << host;
    inet_ntop(AF_INET6, &v6, canonical, sizeof canonical);
  }
  // Converting back through inet_ntop must give exactly the text that was returned.
  EXPECT_EQ(host, canonical);
}

}  // namespace
}  // namespace brevane::bus
