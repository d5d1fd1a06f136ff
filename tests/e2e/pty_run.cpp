// Runs a command on a pseudo-terminal of a given size, as a person at a
// terminal would, and keeps everything it wrote. The tests of the terminal
// session use it: the bars must fit 80 and 40 columns, a resize redraws
// them, Ctrl+C typed at the terminal ends the session.
//
//   pty_run --cols N [--out FILE] [--ctrl-c-after TEXT] [--resize-after TEXT=COLS]
//           [--timeout SECONDS] -- COMMAND [ARGS...]
//
// Ctrl+C is typed (byte 3 written to the terminal) once the output holds
// TEXT; the terminal is resized once it holds the other TEXT. The exit status
// is the command's, or 128 plus the signal that ended it; 125 when the
// command could not be run or the time ran out.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Options {
  int cols = 80;
  std::string out;
  std::string ctrl_c_after;
  std::string resize_after;
  int resize_cols = 0;
  double timeout = 60;
  std::vector<char*> command;
};

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      for (int j = i + 1; j < argc; ++j) o.command.push_back(argv[j]);
      o.command.push_back(nullptr);
      return o.command.size() > 1;
    }
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (a == "--cols") {
      o.cols = std::atoi(v.c_str());
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--ctrl-c-after") {
      o.ctrl_c_after = v;
    } else if (a == "--resize-after") {
      const size_t eq = v.rfind('=');
      if (eq == std::string::npos) return false;
      o.resize_after = v.substr(0, eq);
      o.resize_cols = std::atoi(v.c_str() + eq + 1);
    } else if (a == "--timeout") {
      o.timeout = std::atof(v.c_str());
    } else {
      return false;
    }
  }
  return false;
}

winsize Size(int cols) {
  winsize ws{};
  ws.ws_row = 24;
  ws.ws_col = static_cast<unsigned short>(cols);
  return ws;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, o)) {
    std::fprintf(stderr, "usage: pty_run --cols N [--out FILE] [--ctrl-c-after TEXT] [--resize-after TEXT=COLS] "
                         "[--timeout SECONDS] -- COMMAND [ARGS...]\n");
    return 125;
  }
  winsize ws = Size(o.cols);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::perror("forkpty");
    return 125;
  }
  if (pid == 0) {
    ::execvp(o.command[0], o.command.data());
    std::perror(o.command[0]);
    ::_exit(125);
  }

  std::string seen;
  bool interrupted = o.ctrl_c_after.empty();
  bool resized = o.resize_after.empty();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeout);
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "pty_run: the command ran out of time\n");
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return 125;
    }
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // the command and its children closed the terminal
    seen.append(buf, static_cast<size_t>(n));
    if (!interrupted && seen.find(o.ctrl_c_after) != std::string::npos) {
      interrupted = true;
      const char ctrl_c = 3;
      [[maybe_unused]] ssize_t w = ::write(master, &ctrl_c, 1);
    }
    if (!resized && seen.find(o.resize_after) != std::string::npos) {
      resized = true;
      ws = Size(o.resize_cols);
      ::ioctl(master, TIOCSWINSZ, &ws);  // the terminal's process group gets SIGWINCH
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (!o.out.empty()) std::ofstream(o.out, std::ios::binary) << seen;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 125;
}
