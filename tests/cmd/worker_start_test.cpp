// `qov worker start` and `qov worker qr`: the machine facts they read, the three ways to a key (given, approved in a
// browser on a clock of the test's, exchanged for a code), the worker module run in the foreground with its argv
// and exit code, the instructions when there is no server folder, and a QR code that decodes to its payload.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/capture.h"
#include "cmd/workers.h"
#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/cmd/qov_run.h"
#include "tests/support/fake_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;
using qov::testing::json_reply;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// A server folder whose worker module writes its argv as JSON next to it and exits with `code`.
void fakeWorkerModule(const TempDir& server, int code) {
  // The script writes argv.json into its working directory. Finding that file in the server folder
  // therefore proves the worker was started from inside that folder.
  server.write("core/distributed/worker.py",
               "import json, os, sys\n"
               "with open(os.path.join(os.getcwd(), 'argv.json'), 'w') as f:\n"
               "    json.dump(sys.argv[1:], f)\n"
               "print('worker says hello')\n"
               "sys.exit(" + std::to_string(code) + ")\n");
}

// workerStart run in this process, with what it printed.
struct StartRan {
  std::string out;
  std::string error;
};
// The function captures stdout while workerStart runs. Pairing tests pass a ManualClock so that
// waiting for approval takes no real time.
StartRan startWorker(const qov::cmd::WorkerStartFlags& flags, const qov::Clock& clock = qov::steadyClock()) {
  qov::cmd::StdoutCapture capture;
  EXPECT_TRUE(capture.start().ok());
  qov::Status s = qov::cmd::workerStart(flags, clock);
  // The error string is empty on success, which the tests compare against.
  return {capture.finish(), s.ok() ? "" : s.error().message()};
}

TEST(WorkerStart, MachineFacts) {
  // orchestratorBase maps ws to http and wss to https and drops the path; an http address stays as
  // it is.
  EXPECT_EQ(qov::cmd::orchestratorBase("ws://192.168.1.10:47800/ws/worker"), "http://192.168.1.10:47800");
  EXPECT_EQ(qov::cmd::orchestratorBase("wss://box.lan:443/ws/worker"), "https://box.lan:443");
  EXPECT_EQ(qov::cmd::orchestratorBase("http://box:47800"), "http://box:47800");

  // From these cases, 64 GiB gives 8 tasks and 32 GiB gives 6. Exactly 16 GiB gives 4 but a little
  // less gives 3, and exactly 8 GiB gives 3 but a little less gives 2. Both bounds are therefore
  // inclusive, and 0 bytes still gets 2.
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  for (const auto& [bytes, want] : std::vector<std::pair<uint64_t, int>>{
           {64 * kGiB, 8}, {32 * kGiB, 6}, {16 * kGiB, 4}, {16 * kGiB - kGiB / 10, 3}, {8 * kGiB, 3},
           {8 * kGiB - kGiB / 100, 2}, {0, 2}}) {
    EXPECT_EQ(qov::cmd::concurrencyForMemory(bytes), want) << bytes;
  }

  TempDir dir{"qov-meminfo"};
  // The malformed "MemTotal:x" line is skipped. The next MemTotal, in kB, is multiplied by 1024:
  // 16384000 kB becomes 16777216000 bytes.
  dir.write("meminfo", "MemFree: 12 kB\nMemTotal:x\nMemTotal:       16384000 kB\n");
  EXPECT_EQ(qov::cmd::getSystemRAMBytes(dir.file("meminfo")), uint64_t{16384000} * 1024);
  {
    qov::testing::FakeTools tools;
    // With no meminfo file, the function asks "sysctl -n hw.memsize", whose answer is already in
    // bytes.
    tools.add("sysctl", 0, "17179869184\n");
    EXPECT_EQ(qov::cmd::getSystemRAMBytes(dir.file("none")), uint64_t{17179869184});
    EXPECT_EQ(tools.calls("sysctl"), std::vector<std::string>{"-n hw.memsize"});
    tools.remove("sysctl");
    // With neither source available, it assumes 8 GiB.
    EXPECT_EQ(qov::cmd::getSystemRAMBytes(dir.file("none")), 8 * kGiB);
  }

  using V = std::vector<std::string>;
  EXPECT_EQ(qov::cmd::pickLocalIP(V{"127.0.0.1", "172.17.0.1", "fe80::1", "192.168.1.5"}), "192.168.1.5");
  EXPECT_EQ(qov::cmd::pickLocalIP(V{"127.0.0.1", "172.17.0.1"}), "172.17.0.1");
  EXPECT_EQ(qov::cmd::pickLocalIP(V{"::ffff:10.0.0.7", "172.17.0.1"}), "10.0.0.7");
  EXPECT_EQ(qov::cmd::pickLocalIP(V{"127.0.0.1", "::1"}), "");

  // Twelve characters show the first four and the last four; an eight-character key is hidden
  // entirely behind eight asterisks.
  EXPECT_EQ(qov::cmd::maskedKey("abcd1234wxyz"), "abcd...wxyz");
  EXPECT_EQ(qov::cmd::maskedKey("12345678"), "********");
}

TEST(WorkerStart, RunsTheWorkerModuleInTheForegroundWithItsExitCode) {
  TempDir server{"qov-worker-srv"};
  fakeWorkerModule(server, 3);
  qov::testing::TempHome home;
  // The tags " gpu, ,high-mem" are trimmed, and the empty entry is dropped, giving "gpu,high-mem".
  auto r = qov::testing::qov_at(home.dir(), 1,
                                {"worker", "start", "-o", "ws://10.0.0.2:47800/ws/worker", "--psk",
                                 "secret-key-1234", "--tags", " gpu, ,high-mem", "--id", "w1", "--max-concurrent",
                                 "3"},
                                "", {"QOV_SERVER_DIR=" + server.dir()});
  // The worker's exit code 3 becomes exit code 1 for qov, with the worker's code named on stderr.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "worker exited with code 3\n");
  // The printed command masks the key as "secr...1234", while argv.json below shows the worker
  // received the real key.
  EXPECT_EQ(r.out, "  Starting Qov Worker Node...\n    Orchestrator: ws://10.0.0.2:47800/ws/worker\n"
                   "    Worker ID:    w1\n    Tags:         gpu, high-mem\n    Max Tasks:    3\n\n"
                   "  Running: cd " + server.dir() + " && python3 -m core.distributed.worker --orchestrator "
                   "ws://10.0.0.2:47800/ws/worker --psk secr...1234 --max-concurrent 3 --id w1 --tags gpu,high-mem\n"
                   "worker says hello\n");
  EXPECT_EQ(Json::parse(server.read("argv.json")),
            (Json{"--orchestrator", "ws://10.0.0.2:47800/ws/worker", "--psk", "secret-key-1234", "--max-concurrent",
                  "3", "--id", "w1", "--tags", "gpu,high-mem"}));

  fakeWorkerModule(server, 0);
  // Without --max-concurrent the count is auto-detected. A one-character key prints as eight
  // asterisks.
  r = qov::testing::qov_at(home.dir(), 1, {"worker", "start", "-o", "ws://h/ws/worker", "--psk", "k"}, "",
                           {"QOV_SERVER_DIR=" + server.dir()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  Auto-detected "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--psk ******** --max-concurrent"), std::string::npos) << r.out;
}

TEST(WorkerStart, WithoutAServerFolderPrintsQuotedInstructions) {
  qov::testing::TempHome home;
  ScopedEnv dir("QOV_SERVER_DIR", "");
  // An empty QOV_SERVER_DIR means instructions are printed instead of a process being run. The
  // apostrophe in the key is shell-quoted as '\''. The JSON form has its keys sorted and "tags"
  // set to null.
  StartRan r = startWorker({.orchestrator = "ws://h:1/ws/worker", .psk = "it's-a-key", .max_concurrent = 2});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "  Starting Qov Worker Node...\n    Orchestrator: ws://h:1/ws/worker\n    Max Tasks:    2\n\n"
                   "  To start a worker, run directly with Python:\n"
                   "    cd <server-dir> && python -m core.distributed.worker "
                   "'{\"max_concurrent\":2,\"orchestrator_url\":\"ws://h:1/ws/worker\",\"psk\":\"it'\\''s-a-key\","
                   "\"tags\":null}'\n\n"
                   "    python -m core.distributed.worker --orchestrator 'ws://h:1/ws/worker' --psk 'it'\\''s-a-key' "
                   "--max-concurrent 2\n");
  // A missing orchestrator or a missing key is refused with these exact messages.
  EXPECT_EQ(startWorker({.psk = "k"}).error, "--orchestrator URL is required");
  EXPECT_EQ(startWorker({.orchestrator = "ws://h/ws/worker"}).error, "--psk or --pair is required");
}

TEST(WorkerStart, BrowserPairingAndCodeExchange) {
  qov::testing::TempHome home;
  ScopedEnv dir("QOV_SERVER_DIR", "");
  qov::testing::FakeTools tools;
  tools.add("xdg-open");
  qov::testing::ScriptedServer orch;
  const std::string o = "ws://127.0.0.1:" + std::to_string(orch.port()) + "/ws/worker";
  // approve_url is a path; it is joined to the http base derived from the ws address.
  orch.on("POST", "/workers/pair/browser",
          json_reply({{"session_id", "s1"}, {"approve_url", "/pair/approve?s=s1"}, {"expires_in", 10}}));
  orch.on("GET", "/workers/pair/browser/s1/status", json_reply({{"approved", false}}));

  // Never approved: five polls two seconds apart on the test's clock, then the time-out.
  qov::testing::ManualClock clock;
  // With expires_in 10, the status is polled five times, two seconds apart. Each poll prints one
  // dot, and the manual clock ends at exactly 10 s.
  StartRan r = startWorker({.orchestrator = o, .browser = true, .max_concurrent = 1}, clock);
  EXPECT_EQ(r.error, "browser approval timed out after 10s");
  const std::string approve = "http://127.0.0.1:" + std::to_string(orch.port()) + "/pair/approve?s=s1";
  EXPECT_EQ(r.out, "  🌐 Opening browser for authentication...\n  Approve URL: " + approve +
                       "\n  ⏳ Waiting for browser approval...\n.....");
  EXPECT_EQ(orch.requests("GET", "/workers/pair/browser/s1/status").size(), 5u);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(10));
  // The opener runs on its own, so the test waits until it has received the approve address.
  EXPECT_TRUE(qov::testing::eventually([&] { return tools.calls("xdg-open") == std::vector<std::string>{approve}; }));

  // Approved on the second poll: the key it hands over is the worker's.
  int polls = 0;
  // The first poll answers not approved and the second approves with a key, so exactly one dot
  // comes before "Approved".
  orch.on("GET", "/workers/pair/browser/s1/status", [&polls](const qov::testing::Recorded&) {
    return ++polls < 2 ? json_reply({{"approved", false}}) : json_reply({{"approved", true}, {"psk", "from-browser-k"}});
  });
  r = startWorker({.orchestrator = o, .browser = true, .max_concurrent = 1}, clock);
  EXPECT_EQ(r.error, "");
  EXPECT_NE(r.out.find(".  ✅ Approved! Connecting...\n"), std::string::npos) << r.out;
  // The key from the approval appears quoted in the printed instructions, because there is no
  // server folder.
  EXPECT_NE(r.out.find("--psk 'from-browser-k'"), std::string::npos) << r.out;

  // An expiry of 0 ends at once, after the address was shown.
  orch.on("POST", "/workers/pair/browser",
          json_reply({{"session_id", "s2"}, {"approve_url", "/a"}, {"expires_in", 0}}));
  // An expiry of 0 still prints the address and then times out with "0s".
  r = startWorker({.orchestrator = o, .browser = true}, clock);
  EXPECT_EQ(r.error, "browser approval timed out after 0s");
  EXPECT_NE(r.out.find("  Approve URL: http://127.0.0.1:"), std::string::npos);

  // An approval address that leaves the orchestrator is refused and never opened.
  orch.on("POST", "/workers/pair/browser",
          json_reply({{"session_id", "s3"}, {"approve_url", "//evil.example/x"}, {"expires_in", 5}}));
  // "//evil.example/x" is protocol-relative; joined to the base, it would point at another host,
  // so it is refused and never opened.
  r = startWorker({.orchestrator = o, .browser = true}, clock);
  EXPECT_NE(r.error.find("is not a path on it"), std::string::npos) << r.error;

  // Three addresses were opened (the refused one never is); --browser with a key given opens nothing.
  EXPECT_TRUE(qov::testing::eventually([&] { return tools.calls("xdg-open").size() == 3; }));
  // The opened addresses are those of the timed-out run, the approved run and the 0-expiry run.
  const size_t opened = 3;
  // When a key is given, --browser is ignored and nothing is opened.
  r = startWorker({.orchestrator = o, .psk = "given", .browser = true, .max_concurrent = 1}, clock);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out.find("Opening browser"), std::string::npos);

  // The code exchange.
  orch.on("POST", "/workers/pair/exchange", json_reply({{"psk", "exchanged-key"}}));
  // --pair wins over --browser. The code goes in the query, form-encoded, so "AB12 CD&" becomes
  // "AB12+CD%26".
  r = startWorker({.orchestrator = o, .pair = "AB12 CD&", .browser = true, .max_concurrent = 1}, clock);
  EXPECT_EQ(r.error, "");
  EXPECT_NE(r.out.find("  🔑 Exchanging pairing code AB12 CD&...\n  ✅ Paired successfully!\n"), std::string::npos);
  EXPECT_NE(r.out.find("--psk 'exchanged-key'"), std::string::npos);
  EXPECT_EQ(orch.requests("POST", "/workers/pair/exchange").back().query, "code=AB12+CD%26");
  // A 404 from the exchange gives an error starting "pairing failed: ", followed by a hint about
  // expiry.
  orch.on("POST", "/workers/pair/exchange", qov::testing::reply(404, R"({"detail":"Invalid or expired code"})"));
  r = startWorker({.orchestrator = o, .pair = "ZZ"}, clock);
  EXPECT_EQ(r.error.rfind("pairing failed: ", 0), 0u) << r.error;
  EXPECT_NE(r.error.find("\nMake sure the code is correct and not expired (5 min)"), std::string::npos);
  // Neither the exchange nor the key-given run opened anything more.
  EXPECT_EQ(tools.calls("xdg-open").size(), opened);
}

// The terminal cells back into an image (a module is 4 pixels a side), decoded by zbarimg.
std::string decodeTerminalQR(const std::string& cells, const TempDir& dir) {
  // Each module is two spaces drawn on a black or white background; dark modules become true.
  const std::string dark = "\033[40m  \033[0m", light = "\033[47m  \033[0m";
  std::vector<std::vector<bool>> rows;
  size_t at = 0;
  while (at < cells.size()) {
    std::vector<bool> row;
    while (at < cells.size() && cells[at] != '\n') {
      if (cells.compare(at, dark.size(), dark) == 0) {
        row.push_back(true);
        at += dark.size();
      } else if (cells.compare(at, light.size(), light) == 0) {
        row.push_back(false);
        at += light.size();
      } else {
        // Any other byte sequence stops decoding. The returned text then fails the caller's
        // comparison.
        return "unexpected cell";
      }
    }
    // This step skips the newline that ends each row.
    ++at;
    rows.push_back(row);
  }
  // The width comes from the first row, so every row must be equally long. A row of 21 cells
  // becomes 84 pixels.
  const size_t scale = 4, w = rows.at(0).size() * scale, h = rows.size() * scale;
  // The image is a binary PGM (P5) with one byte per pixel: dark is 0 and light is 255.
  std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) pgm.push_back(rows[y / scale][x / scale] ? '\0' : '\xff');
  }
  dir.write("qr.pgm", pgm);
  qov::proc::Options o;
  // With --raw, zbarimg prints just the decoded text followed by a newline.
  o.argv = {"zbarimg", "--quiet", "--raw", dir.file("qr.pgm")};
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  EXPECT_TRUE(r.ok() && r->success()) << (r.ok() ? r->err : r.error().message());
  return r.ok() ? r->out : std::string();
}

TEST(WorkerQR, DecodesToItsPayloadAndShowsTheKeyAsItShould) {
  TempDir dir{"qov-qr"};
  const std::string payload = R"({"host":"192.168.1.5","pairing_token":"00ff","port":"47800","psk":"k","ts":"1"})";
  auto cells = qov::cmd::terminalQR(payload);
  ASSERT_TRUE(cells.ok());
  // The extra newline is the one zbarimg adds.
  EXPECT_EQ(decodeTerminalQR(*cells, dir), payload + "\n");

  qov::testing::TempHome home;
  // An empty QOV_WORKER_PSK makes `worker qr` generate a key and print start instructions that
  // contain it.
  auto r = qov::testing::qov_at(home.dir(), 1, {"worker", "qr", "--port", "47811"}, "", {"QOV_WORKER_PSK="});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string head = "\n  📱 Scan this QR code with Qov Mobile\n  ─────────────────────────────────────\n\n";
  ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
  const size_t qr_end = r.out.find("\n\n  Host: ");
  ASSERT_NE(qr_end, std::string::npos);
  // The slice runs from the end of the header through the newline that closes the last QR row,
  // which is why it is qr_end + 1.
  const Json decoded = Json::parse(decodeTerminalQR(r.out.substr(head.size(), qr_end + 1 - head.size()), dir));
  EXPECT_EQ(decoded["port"], "47811");
  // The payload has exactly five fields: a 32-character pairing token, a 44-character key, and the
  // given port as a string.
  EXPECT_EQ(decoded["pairing_token"].get<std::string>().size(), 32u);
  const std::string key = decoded["psk"];
  EXPECT_EQ(key.size(), 44u);
  // The generated key is printed in full only inside the server start command.
  EXPECT_NE(r.out.find("  Port: 47811\n\n  ⚠  PSK was auto-generated. Start your server with:\n     QOV_WORKER_PSK=\"" +
                       key + "\" python -m uvicorn main:app --host 0.0.0.0 --port 47811\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(decoded.size(), 5u);

  r = qov::testing::qov_at(home.dir(), 1, {"worker", "qr", "--port", "1"}, "", {"QOV_WORKER_PSK=env-key-abcdef"});
  // A key taken from the environment is masked as its first four and last four characters.
  EXPECT_NE(r.out.find("  Port: 1\n  PSK:  env-...cdef\n\n"), std::string::npos) << r.out;
  r = qov::testing::qov_at(home.dir(), 1, {"worker", "qr", "--port", "1", "--psk", "short"}, "", {});
  EXPECT_NE(r.out.find("  PSK:  ********\n"), std::string::npos) << r.out;
  // A short key given by flag is fully masked and appears nowhere in the output.
  EXPECT_EQ(r.out.find("short"), std::string::npos);
}

}  // namespace
