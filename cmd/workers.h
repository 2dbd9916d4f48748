// `qov worker start` and `qov worker qr`: this machine as a worker of another machine's server, and the QR code a
// phone scans to become a worker of this one. Split out of the command so that tests can drive the steps with a
// clock of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/clock.h"
#include "lib/error.h"

namespace qov::cmd {

struct WorkerStartFlags {
  std::string orchestrator{};  // -o, a ws:// or wss:// address (its /ws/... path is dropped for pairing)
  std::string psk{};
  std::string pair{};        // a pairing code to exchange for the key
  bool browser = false;      // approve the worker in a browser
  std::string id{};
  std::string tags{};        // comma-separated
  int max_concurrent = 0;    // 0 or less: from the memory
};

// The whole of `qov worker start`: the key (given, approved in a browser, or exchanged for a code), the
// concurrency, the server folder, then the worker module run in the foreground; its exit status is the outcome.
// The browser wait polls every 2 seconds on `clock`.
Status workerStart(const WorkerStartFlags& flags, const Clock& clock = steadyClock());

// `qov worker qr` with its --port and --psk texts.
Status workerQR(const std::string& port_flag, const std::string& psk_flag);

// The plain HTTP base of an orchestrator address: ws:// becomes http://, wss:// https://, and what stands from the
// first "/ws/" on is dropped.
std::string orchestratorBase(const std::string& orchestrator);
// The concurrency for a memory size in bytes (whole GiB: 64 and up 8, 32 and up 6, 16 and up 4, 8 and up 3, else 2).
int concurrencyForMemory(uint64_t bytes);
// Physical memory in bytes: MemTotal of `meminfo`, else `sysctl -n hw.memsize`, else 8 GiB.
uint64_t getSystemRAMBytes(const std::string& meminfo = "/proc/meminfo");
// The LAN address among `addresses` (texts of the interface addresses, in the system's order): the first IPv4 one
// (an IPv4-mapped IPv6 form counts) that is not loopback and begins with 192.168. or 10., else the first IPv4 one
// that is not loopback; empty when none.
std::string pickLocalIP(const std::vector<std::string>& addresses);
// pickLocalIP over this machine's interfaces; empty when they cannot be listed.
std::string getLocalIP();
// A key as it may be shown: its first and last four bytes around "...", or "********" for eight bytes or fewer.
std::string maskedKey(const std::string& key);
// The server folder of the worker module: the configured one as it is, else the first of ../Server and
// ../../Server (each only when it is the user's own and not writable by others) and QOV_SERVER_DIR under which
// core/distributed/worker.py exists; empty when none.
std::string workerServerDir(const std::string& configured);
// The QR code of `payload` as terminal cells: two spaces on black per dark module, on white per light one, a quiet
// zone of 2 modules, one line per row.
Result<std::string> terminalQR(const std::string& payload);

}  // namespace qov::cmd
