// halvenport-load: the registry under load, beside a bare epoll server
// that does the same socket work (halvenport-bare), driven by the same
// load generator in one run, so that every figure is a ratio of one run.
//
//   halvenport-load --registry build/halvenport1 --bare build/bench/halvenport-bare
//                   [--edition 1|2] [--seconds N]
//
// Run it where port 5679 is free (in a network namespace of its own:
// unshare -n). Each program starts in a fresh folder holding a "qvra.dat"
// of 200 accounts whose password is hashed at production cost, and goes
// through the same phases:
//   login storm  200 game servers log in at once from 50 threads, then
//                each names itself, so that a list is 19 pages;
//   list 8, 32   that many clients, each in a loop: connect, fetch every
//                page, close; lists per second and the median list time;
//   frames       the 200 servers pipeline SetPlayerCount frames as fast as
//                the server reads them; frames per second;
//   idle         the 200 servers and 55 new connections (255 in all) stay
//                quiet but for a KeepAlive every 10 s; CPU and memory.
// The registry runs on Qt's offscreen platform unless DISPLAY is set (an
// Xvfb display, for the figures with a window).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountStore.h"
#include "bench/AccountFile.h"
#include "passwords/PasswordHash.h"
#include "protocol/Frame.h"

namespace {

using namespace halvenport;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 200;
constexpr std::uint16_t kRegistryPort = 5679;
constexpr std::uint16_t kBarePort = 5690;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "halvenport-load: %s\n", why.c_str());
  std::exit(1);
}

// One blocking client connection to 127.0.0.1:port.
int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The clients reset at close, as the registry does: thousands of lists a
  // second would otherwise fill the port range with TIME_WAIT.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one whole frame into `frame` (code and payload); false at the end.
bool ReadFrame(int fd, std::string& pending, std::string& frame) {
  for (;;) {
    if (pending.size() >= 2) {
      const unsigned length = DecodeLength(pending);
      if (pending.size() >= 2 + length) {
        frame.assign(pending, 2, length);
        pending.erase(0, 2 + length);
        return true;
      }
    }
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string Login(int i) {
  return Frame(1, bench::AccountFileUser(i) + std::string(1, '\0') + "PASSWORD");
}

struct Target {
  std::string label;
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::vector<int> servers;  // logged-in game servers
  std::vector<int> idle;     // new connections that only keep alive
  int pages = 0;             // of one whole list
};

void WaitListening(std::uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    const int fd = Connect(port);
    if (fd >= 0) {
      ::close(fd);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Fail("nothing listens on port " + std::to_string(port));
}

pid_t Start(const std::vector<std::string>& argv, const std::string& folder) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) _exit(127);
    const int log = ::open("program.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// utime + stime of a process, in seconds, and its resident memory.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t close = text.rfind(')');
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t i = close + 2; i < text.size(); ++i) {
    if (text[i] == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += text[i];
    }
  }
  // Fields 14 and 15 of the whole line: 12 and 13 counted after the name.
  return (std::stod(fields.at(11)) + std::stod(fields.at(12))) /
         static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double MemoryMiB(pid_t pid, const char* key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
  }
  return 0;
}

struct Figures {
  double loginsPerSecond = 0, loginP50 = 0;
  double lists8 = 0, p50At8 = 0, lists32 = 0, p50At32 = 0;
  double framesPerSecond = 0;
  double idleCpuPercent = 0, idleRssMiB = 0, peakRssMiB = 0;
  double cpuAt8 = 0, cpuAt32 = 0, cpuFrames = 0;  // % of a core during the phase
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int FetchList(std::uint16_t port);

void LoginStorm(Target& t, Figures& f) {
  t.servers.assign(kServers, -1);
  std::vector<double> times(kServers, 0);
  std::atomic<int> next{0};
  const auto begin = Clock::now();
  std::vector<std::thread> threads;
  for (int k = 0; k < 50; ++k) {
    threads.emplace_back([&] {
      for (int i = next++; i < kServers; i = next++) {
        const auto start = Clock::now();
        const int fd = Connect(t.port);
        // A small send buffer, so that the frames phase leaves little
        // behind it when it stops.
        const int sendBuffer = 16384;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        std::string pending, frame;
        if (fd < 0 || !SendAll(fd, Login(i)) || !ReadFrame(fd, pending, frame) || frame[0] != 0) {
          Fail(t.label + ": login " + std::to_string(i) + " failed");
        }
        times[static_cast<std::size_t>(i)] = Seconds(Clock::now() - start) * 1000;
        t.servers[static_cast<std::size_t>(i)] = fd;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  f.loginsPerSecond = kServers / Seconds(Clock::now() - begin);
  f.loginP50 = Median(times);
  // Names and descriptions that make an entry about 100 bytes long and a
  // whole list 19 pages.
  for (int i = 0; i < kServers; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Mirevale game server %03d", i);
    SendAll(t.servers[static_cast<std::size_t>(i)],
            Frame(5, std::string(name) + std::string(1, '\0') + "Open to all players"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  t.pages = FetchList(t.port);
  std::fprintf(stderr, "%s: %d pages a list\n", t.label.c_str(), t.pages);
}

// Fetches one whole list; the count of pages, 0 on a failure.
int FetchList(std::uint16_t port) {
  const int fd = Connect(port);
  if (fd < 0) return 0;
  std::string pending, frame;
  int start = 1, pages = 0;
  for (;;) {
    if (!SendAll(fd, Frame(3, std::string(1, static_cast<char>(start))))) break;
    int more = -1;
    while (ReadFrame(fd, pending, frame)) {
      if (static_cast<unsigned char>(frame[0]) == 0xFF) {
        more = frame.size() == 3 && frame[1] == 3 ? static_cast<unsigned char>(frame[2]) : 0;
        break;
      }
    }
    if (more < 0) {
      pages = 0;
      break;
    }
    ++pages;
    if (more == 0) break;
    start = more;
  }
  ::close(fd);
  return pages;
}

// What one phase gathered on one target over its slices.
struct Sample {
  double seconds = 0;     // time under load
  double count = 0;       // lists, or frames
  double cpuSeconds = 0;  // of the server process meanwhile
  std::vector<double> times;
  double Rate() const { return seconds > 0 ? count / seconds : 0; }
  double CpuPercent() const { return seconds > 0 ? cpuSeconds / seconds * 100 : 0; }
};

void ListLoad(Target& t, int clients, double seconds, Sample& sample) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const double cpu0 = CpuSeconds(t.pid);
  const auto begin = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (!stop) {
        const auto start = Clock::now();
        const int pages = FetchList(t.port);
        if (pages != t.pages) {
          if (failures++ == 0)
            std::fprintf(stderr, "%s: a list of %d pages\n", t.label.c_str(), pages);
          continue;
        }
        times[static_cast<std::size_t>(c)].push_back(Seconds(Clock::now() - start) * 1000);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& thread : threads) thread.join();
  sample.seconds += Seconds(Clock::now() - begin);
  sample.cpuSeconds += CpuSeconds(t.pid) - cpu0;
  for (auto& v : times) {
    sample.count += static_cast<double>(v.size());
    sample.times.insert(sample.times.end(), v.begin(), v.end());
  }
  if (failures > 0) {
    std::fprintf(stderr, "%s: %d lists at %d clients failed\n", t.label.c_str(), failures.load(),
                 clients);
  }
}

void Frames(Target& t, double seconds, Sample& sample) {
  std::string burst;
  for (int i = 0; i < 16384; ++i) burst += std::string("\x00\x02\x07", 3) + char(i % 100);
  std::atomic<bool> stop{false};
  std::atomic<long long> bytes{0};
  std::atomic<bool> counting{false};
  std::vector<std::thread> threads;
  constexpr int kThreads = 8;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      const int epoll = ::epoll_create1(0);
      for (int i = k; i < kServers; i += kThreads) {
        const int fd = t.servers[static_cast<std::size_t>(i)];
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        epoll_event e{};
        e.events = EPOLLOUT;
        e.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
      }
      epoll_event ready[64];
      std::vector<std::size_t> offset(1024, 0);
      while (!stop) {
        const int n = ::epoll_wait(epoll, ready, 64, 50);
        for (int r = 0; r < n; ++r) {
          const int fd = ready[r].data.fd;
          std::size_t& at = offset[static_cast<std::size_t>(fd)];
          const ssize_t sent = ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
          if (sent <= 0) continue;
          // The burst repeats a 4-byte frame: the next send starts at the
          // same place within a frame as this one stopped.
          at = (at + static_cast<std::size_t>(sent)) % 4;
          if (counting) bytes += sent;
        }
      }
      for (int i = k; i < kServers; i += kThreads) {
        const int fd = t.servers[static_cast<std::size_t>(i)];
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      }
      ::close(epoll);
    });
  }
  // Let the buffers fill before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpu0 = CpuSeconds(t.pid);
  counting = true;
  const auto begin = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  counting = false;
  sample.seconds += Seconds(Clock::now() - begin);
  sample.cpuSeconds += CpuSeconds(t.pid) - cpu0;
  stop = true;
  for (auto& thread : threads) thread.join();
  sample.count += static_cast<double>(bytes.load()) / 4;
  // Let the server read what is still buffered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void Idle(Target& t, double seconds, Figures& f) {
  for (int i = 0; i < 255 - kServers; ++i) {
    const int fd = Connect(t.port);
    if (fd < 0) Fail(t.label + ": an idle connection failed");
    t.idle.push_back(fd);
  }
  const std::string keepAlive("\x00\x01\xFF", 3);
  auto keep = [&] {
    for (int fd : t.servers) SendAll(fd, keepAlive);
    for (int fd : t.idle) SendAll(fd, keepAlive);
  };
  keep();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu0 = CpuSeconds(t.pid);
  const auto begin = Clock::now();
  double waited = 0;
  while (waited < seconds) {
    const double step = std::min(10.0, seconds - waited);
    std::this_thread::sleep_for(std::chrono::duration<double>(step));
    waited += step;
    keep();
  }
  f.idleCpuPercent = (CpuSeconds(t.pid) - cpu0) / Seconds(Clock::now() - begin) * 100;
  f.idleRssMiB = MemoryMiB(t.pid, "VmRSS:");
  f.peakRssMiB = MemoryMiB(t.pid, "VmHWM:");
}

void Stop(Target& t) {
  for (int fd : t.servers) ::close(fd);
  for (int fd : t.idle) ::close(fd);
  ::kill(t.pid, SIGTERM);
  int status = 0;
  ::waitpid(t.pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string registry, bare, trace;
  int edition = 1;
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--registry") registry = argv[i + 1];
    if (option == "--bare") bare = argv[i + 1];
    if (option == "--edition") edition = std::atoi(argv[i + 1]);
    if (option == "--seconds") seconds = std::atof(argv[i + 1]);
    // Writes `perf trace -s` of each server during one list phase of 8
    // clients to FOLDER/bare.txt and FOLDER/registry.txt, then `perf record`
    // profiles of a frames phase to FOLDER/bare.data and
    // FOLDER/registry.data, and stops there.
    if (option == "--trace") trace = argv[i + 1];
  }
  if (registry.empty() || bare.empty()) {
    Fail("usage: halvenport-load --registry PROGRAM --bare PROGRAM [--edition 1|2] [--seconds N]");
  }
  registry = std::filesystem::absolute(registry);
  bare = std::filesystem::absolute(bare);
  ::signal(SIGPIPE, SIG_IGN);

  char folderTemplate[] = "/tmp/halvenport-load-XXXXXX";
  const std::string folder = ::mkdtemp(folderTemplate);
  bench::MakeAccountFile(folder, kServers, /*withUpdateUrl=*/false);

  // Both servers run side by side; every phase alternates slices of one
  // second between them, so that whatever else the machine does weighs on
  // both alike.
  Target bareTarget{"bare", -1, kBarePort, {}, {}};
  bareTarget.pid = Start({bare, std::to_string(kBarePort), std::to_string(edition)}, folder);
  Target registryTarget{"registry", -1, kRegistryPort, {}, {}};
  registryTarget.pid = Start({registry}, folder);
  WaitListening(kBarePort);
  WaitListening(kRegistryPort);
  Figures b, r;
  LoginStorm(bareTarget, b);
  LoginStorm(registryTarget, r);

  if (!trace.empty()) {
    for (Target* t : {&bareTarget, &registryTarget}) {
      const std::string out = trace + "/" + t->label + ".txt";
      const pid_t perf = Start({"/usr/bin/perf", "trace", "-s", "-p", std::to_string(t->pid), "-o",
                                out, "--", "sleep", std::to_string(seconds)},
                               ".");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Sample sample;
      ListLoad(*t, 8, seconds, sample);
      int status = 0;
      ::waitpid(perf, &status, 0);
      std::printf("%s: %.0f lists/s under perf trace\n", t->label.c_str(), sample.Rate());
    }
    for (Target* t : {&bareTarget, &registryTarget}) {
      const std::string out = trace + "/" + t->label + ".data";
      const pid_t perf = Start({"/usr/bin/perf", "record", "-g", "-p", std::to_string(t->pid), "-o",
                                out, "--", "sleep", std::to_string(seconds)},
                               ".");
      Sample sample;
      Frames(*t, seconds + 0.5, sample);
      int status = 0;
      ::waitpid(perf, &status, 0);
      std::printf("%s: %.1f M frames/s under perf record\n", t->label.c_str(), sample.Rate() / 1e6);
    }
    Stop(bareTarget);
    Stop(registryTarget);
    std::filesystem::remove_all(folder);
    return 0;
  }

  const int slices = std::max(1, static_cast<int>(seconds));
  Sample b8, r8, b32, r32, bf, rf;
  for (int i = 0; i < slices; ++i) {
    ListLoad(bareTarget, 8, 1.0, b8);
    ListLoad(registryTarget, 8, 1.0, r8);
  }
  for (int i = 0; i < slices; ++i) {
    ListLoad(bareTarget, 32, 1.0, b32);
    ListLoad(registryTarget, 32, 1.0, r32);
  }
  for (int i = 0; i < slices; ++i) {
    Frames(bareTarget, 1.0, bf);
    Frames(registryTarget, 1.0, rf);
  }
  // Every server must still be online: a list still has all its pages.
  for (Target* t : {&bareTarget, &registryTarget}) {
    if (FetchList(t->port) != t->pages) Fail(t->label + ": servers were lost in the frames phase");
  }
  auto take = [](Figures& f, const Sample& l8, const Sample& l32, const Sample& fr) {
    f.lists8 = l8.Rate();
    f.p50At8 = Median(l8.times);
    f.cpuAt8 = l8.CpuPercent();
    f.lists32 = l32.Rate();
    f.p50At32 = Median(l32.times);
    f.cpuAt32 = l32.CpuPercent();
    f.framesPerSecond = fr.Rate();
    f.cpuFrames = fr.CpuPercent();
  };
  take(b, b8, b32, bf);
  take(r, r8, r32, rf);
  {
    // Both idle at once, over the same window.
    std::thread other([&] { Idle(bareTarget, std::max(10.0, seconds * 2), b); });
    Idle(registryTarget, std::max(10.0, seconds * 2), r);
    other.join();
  }
  Stop(bareTarget);
  Stop(registryTarget);
  std::filesystem::remove_all(folder);

  const char* display = std::getenv("DISPLAY");
  std::printf(
      "edition %d, %s, phases of %.0f s in 1 s slices, %d game servers, lists of %d pages (bare "
      "%d)\n",
      edition, display != nullptr ? "with a display" : "headless", seconds, kServers,
      registryTarget.pages, bareTarget.pages);
  std::printf("%-30s %14s %14s %8s\n", "load", "bare", "registry", "ratio");
  // Every ratio is registry / bare: above 1 is better for rates, worse
  // for times, CPU and memory.
  auto row = [](const char* what, double bareValue, double registryValue, bool) {
    std::printf("%-30s %14.1f %14.1f %8.2f\n", what, bareValue, registryValue,
                registryValue / bareValue);
  };
  row("list 8 clients, lists/s", b.lists8, r.lists8, true);
  row("list 8 clients, p50 ms", b.p50At8, r.p50At8, false);
  row("list 32 clients, lists/s", b.lists32, r.lists32, true);
  row("list 32 clients, p50 ms", b.p50At32, r.p50At32, false);
  row("list 8 clients, % of a core", b.cpuAt8, r.cpuAt8, false);
  row("list 32 clients, % of a core", b.cpuAt32, r.cpuAt32, false);
  row("frames, M frames/s", b.framesPerSecond / 1e6, r.framesPerSecond / 1e6, true);
  row("frames, % of a core", b.cpuFrames, r.cpuFrames, false);
  row("login storm, logins/s", b.loginsPerSecond, r.loginsPerSecond, true);
  row("login storm, p50 ms", b.loginP50, r.loginP50, false);
  row("255 idle, % of a core", b.idleCpuPercent, r.idleCpuPercent, false);
  row("255 idle, RSS MiB", b.idleRssMiB, r.idleRssMiB, false);
  row("peak RSS MiB", b.peakRssMiB, r.peakRssMiB, false);
  return 0;
}
