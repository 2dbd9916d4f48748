// A small, bounded HTTP load client for loopback servers: N keep-alive connections, each sending GET <path>
// back to back for a fixed time, then a count of answers per second and latency percentiles.
//
//   c++ -O2 -std=c++20 -pthread bench/host_health_load.cpp -o /tmp/host_health_load
//   /tmp/host_health_load <port> [connections=8] [seconds=10] [path=/health]
//   QOV_LOAD_HEADER="X-Qov-Client: <key>" /tmp/host_health_load ...   (one extra header on every request)
//
// It only ever connects to 127.0.0.1, and stops after at most 60 seconds whatever it is asked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 if the socket cannot be made or the connect fails, closing the socket in the latter
// case.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // TCP_NODELAY sends each small request at once instead of letting it wait to be merged with
  // later data, which would add delay to every keep-alive round trip.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Reads one HTTP answer (headers and a Content-Length body) from `fd`; returns its status, or -1.
int read_answer(int fd, std::string& buf) {
  // `buf` belongs to the connection, so any bytes read past one answer stay there for the next
  // call.
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      std::string head = buf.substr(0, end);
      // Headers are lower-cased so Content-Length matches in any case. The 15 is the length of
      // "content-length:", and an answer without that header is taken to have an empty body.
      for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto cl = head.find("content-length:");
      if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
      if (buf.size() >= end + 4 + length) {
        // The status starts at offset 9, after "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
        int status = std::atoi(buf.c_str() + 9);
        buf.erase(0, end + 4 + length);
        return status;
      }
    }
    char tmp[16384];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    // Zero, meaning the peer closed, or an error ends the answer with -1.
    if (n <= 0) return -1;
    buf.append(tmp, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [connections] [seconds] [path]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  // Both values are clamped: "0" connections gives 1, "500" gives 256, and the seconds stay
  // between 1 and 60.
  int conns = argc > 2 ? std::max(1, std::min(256, std::atoi(argv[2]))) : 8;
  int seconds = argc > 3 ? std::max(1, std::min(60, std::atoi(argv[3]))) : 10;
  std::string path = argc > 4 ? argv[4] : "/health";
  std::string extra;
  if (const char* h = std::getenv("QOV_LOAD_HEADER"); h != nullptr && *h != '\0') extra = std::string(h) + "\r\n";
  std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";

  std::atomic<bool> stop{false};
  std::atomic<long> ok{0}, bad{0}, errors{0};
  // Each thread writes only its own vector, so no lock is taken; the vectors are merged after the
  // join.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(conns));
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int i = 0; i < conns; ++i) {
    threads.emplace_back([&, i] {
      auto& lat = latencies[static_cast<size_t>(i)];
      // The room is reserved up front so the vector does not grow inside the timed loop.
      lat.reserve(1 << 20);
      int fd = connect_loopback(port);
      std::string buf;
      while (!stop.load(std::memory_order_relaxed)) {
        // A failed connect counts as an error and is retried every 10 ms until stop is set.
        if (fd < 0) {
          ++errors;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          fd = connect_loopback(port);
          continue;
        }
        auto t0 = Clock::now();
        // MSG_NOSIGNAL makes a closed peer return an error rather than raise SIGPIPE. A short send
        // counts as a failure, and the connection is reopened.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          ::close(fd);
          fd = -1;
          ++errors;
          continue;
        }
        int status = read_answer(fd, buf);
        if (status < 0) {
          ::close(fd);
          fd = -1;
          // A partial answer from the dead connection must not be parsed as the start of the next
          // one.
          buf.clear();
          ++errors;
          continue;
        }
        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        (status == 200 ? ok : bad)++;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Nearest-rank percentile on the sorted list at index p*(n-1), truncated: with n=101 and p=0.99
  // it takes index 99.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[static_cast<size_t>(p * (all.size() - 1))]; };
  std::printf("GET %s on 127.0.0.1:%d, %d connections, %.1f s\n", path.c_str(), port, conns, elapsed);
  std::printf("  %ld answers 200, %ld other, %ld errors\n", ok.load(), bad.load(), errors.load());
  std::printf("  %.0f requests/s; latency p50 %.0f us, p99 %.0f us, max %.0f us\n", (ok + bad) / elapsed, pct(0.50),
              pct(0.99), all.empty() ? 0.0 : all.back());
  // The exit code is 1 only when there were errors and not a single 200 answer.
  return errors.load() > 0 && ok.load() == 0 ? 1 : 0;
}
