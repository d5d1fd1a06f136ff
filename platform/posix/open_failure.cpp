// The facts behind a failed open on POSIX: the programs that hold a device or
// file (from /proc and from UUCP lock files), its owner and group, and the
// error's own words.
#include "platform/open_failure.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace stb {

namespace {

std::string ProcessName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "a program" : name;
}

std::string Holder(const std::string& pid) { return ProcessName(pid) + " (pid " + pid + ")"; }

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The processes with the file open: every /proc/PID/fd link that points to
// it. Only the processes this user may look into are seen.
void FindOpeners(const std::string& target, std::vector<std::string>& holders) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return;
  while (const dirent* p = ::readdir(proc.get())) {
    if (!AllDigits(p->d_name)) continue;
    const std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fd_dir.c_str()), ::closedir);
    if (!fds) continue;
    while (const dirent* f = ::readdir(fds.get())) {
      if (!AllDigits(f->d_name)) continue;
      char link[PATH_MAX];
      const ssize_t n = ::readlink((fd_dir + "/" + f->d_name).c_str(), link, sizeof link - 1);
      if (n <= 0 || std::string(link, static_cast<size_t>(n)) != target) continue;
      holders.push_back(Holder(p->d_name));
      break;
    }
  }
}

// A UUCP lock file of the device (/run/lock/LCK..ttyUSB0) names the process
// that took it: as decimal text or as a binary int.
void FindLockHolder(const std::string& target, std::vector<std::string>& holders) {
  const std::string base = target.substr(target.find_last_of('/') + 1);
  for (const char* dir : {"/run/lock/", "/var/lock/"}) {
    const std::string lock = dir + std::string("LCK..") + base;
    std::ifstream in(lock, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.empty()) continue;
    long pid = std::strtol(content.c_str(), nullptr, 10);
    if (pid <= 0 && content.size() == sizeof(int)) {
      int binary = 0;
      std::memcpy(&binary, content.data(), sizeof binary);
      pid = binary;
    }
    if (pid <= 0) continue;
    const std::string text = std::to_string(pid);
    if (::access(("/proc/" + text).c_str(), F_OK) != 0) {
      holders.push_back("a stale lock file " + lock + " (remove it)");
    } else {
      holders.push_back(Holder(text) + ", lock file " + lock);
    }
    return;
  }
}

std::string GroupName(gid_t gid) {
  if (const group* g = ::getgrgid(gid)) return g->gr_name;
  return std::to_string(gid);
}

std::string UserName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return std::to_string(uid);
}

}  // namespace

TOpenFailure ExamineOpenFailure(const std::string& path, int error, bool device) {
  TOpenFailure f;
  f.reason = std::strerror(error);
  f.device = device;
  switch (error) {
    case EBUSY:
    case EWOULDBLOCK:
      f.kind = TOpenFailure::Kind::Busy;
      // The lock that a second open meets is no error of its own: say busy.
      f.reason = std::strerror(EBUSY);
      break;
    case EACCES:
    case EPERM:
      f.kind = TOpenFailure::Kind::Denied;
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      f.kind = TOpenFailure::Kind::Missing;
      break;
    default:
      break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    f.device = f.device || S_ISCHR(st.st_mode);
    f.group = GroupName(st.st_gid);
    f.owner = UserName(st.st_uid);
    f.group_may_open = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  }
  if (f.kind == TOpenFailure::Kind::Busy) {
    char real[PATH_MAX];
    const std::string target = ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
    FindOpeners(target, f.holders);
    if (f.holders.empty() && f.device) FindLockHolder(target, f.holders);
  }
  return f;
}

}  // namespace stb
