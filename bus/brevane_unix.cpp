// The parts of service control that depend on the operating system family.
#include <sys/stat.h>

#include "bus/internal.h"
#include "core/text.h"

namespace brevane::bus {

// On this system family a lifecycle command is the plain exec of the word.
core::Command newBrevaneLifecycleCommand(const std::string& path, const std::string& word) {
  return execBrevaneCommand(path, word);
}

// Candidates in search order: beside the client's own executable first, then under HOME. E.g. own
// path "/opt/b/brevane-client" gives "/opt/b/backend/brevane" first. A blank HOME adds nothing.
std::vector<std::string> brevaneCandidatePaths(const EnvReader& getenv, const OwnPathProbe& ownPath) {
  std::vector<std::string> paths;
  if (auto self = ownPath(); self && !self->empty()) {
    const std::string dir = core::dirName(*self);
    paths.push_back(core::joinPath({dir, "backend", "brevane"}));
    paths.push_back(core::joinPath({dir, "..", "Resources", "backend", "brevane"}));
    paths.push_back(core::joinPath({dir, "bin", "brevane"}));
  }
  const std::string home(core::trimSpace(getenv("HOME")));
  if (!home.empty()) {
    paths.push_back(core::joinPath({home, ".brevane", "bin", "brevane"}));
    paths.push_back(core::joinPath({home, ".local", "share", "brevane", "bin", "brevane"}));
  }
  return paths;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // stat follows symlinks; a regular file with any execute bit (owner, group or other) counts,
  // without checking this user's permission.
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

}  // namespace brevane::bus
