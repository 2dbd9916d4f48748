// The mailbox watcher on large mail, and the page-title scan on hostile pages, each beside python3.
//
// 1. A real dovecot (tests/support) holds 20 messages of about 10 MB each: ten with a small text part and a large
//    base64 attachment, ten whose text itself is large (quoted-printable HTML). `watch_email` with backfill reads
//    them all; its peak memory above the resident size before the call is compared with one message's size (goal:
//    under 3x). Each message's parsing (the MIME walk and the text) is timed beside python3's
//    `email.message_from_bytes` of the same bytes (goal: faster).
// 2. `page_title` on pages of unclosed `<title>` tags of 25 to 200 KB, beside python3's `re.search` of the same
//    pattern (case-blind, across lines): ours grows linearly with the page, python's does not.
//
//   <build>/bin/qov_mail_bench
#include <malloc.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/assistant/watchers/watchers.h"
#include "lib/json_fwd.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessage = 10u << 20;
constexpr int kMessages = 20;

std::string base64_lines(std::size_t bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes + bytes / 76 * 2 + 2);
  uint32_t x = 2463534242u;
  std::size_t col = 0;
  while (out.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out.push_back(table[x & 63]);
    if (++col == 76) {
      out += "\r\n";
      col = 0;
    }
  }
  return out + "\r\n";
}

std::string quoted_printable_html(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + 100);
  out += "<html><body>";
  const std::string line = "<p>Invoice line for the quarter: caf=C3=A9 deliveries, 42 units at 3=2E50 each.</p>=\r\n";
  while (out.size() < bytes) out += line;
  return out + "</body></html>\r\n";
}

std::string message(int i) {
  std::ostringstream m;
  m << "From: Billing <billing" << i << "@acme.test>\r\nTo: alice@example.test\r\nSubject: Invoice " << i
    << "\r\nMIME-Version: 1.0\r\n";
  if (i % 2 == 0) {
    m << "Content-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n--b0\r\n"
      << "Content-Type: text/plain; charset=utf-8\r\n\r\nPlease find the quarter's invoice attached.\r\n--b0\r\n"
      << "Content-Type: application/pdf; name=\"invoice.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      << base64_lines(kMessage - 600) << "--b0--\r\n";
  } else {
    m << "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      << quoted_printable_html(kMessage - 300);
  }
  return m.str();
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(want, 0) == 0) return std::stol(line.substr(want.size()));
  }
  return -1;
}

// Resets the process's peak resident size to its current size (Linux 4.0 and later).
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

double best_ms(int runs, const std::function<void()>& fn) {
  double best = 1e18;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

std::string run_python(const std::string& script, const std::vector<std::string>& args,
                       const std::string& prefix = "") {
  std::string cmd = prefix + "python3 -c '" + script + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void mailbox(const qov::testing::TempDir& dir) {
  if (!qov::testing::Dovecot::installed()) {
    std::cout << "dovecot-imapd is not installed (scripts/dev deps): mailbox part skipped\n";
    return;
  }
  qov::testing::Dovecot dovecot;
  std::vector<std::string> files;
  std::size_t largest = 0;
  for (int i = 0; i < kMessages; ++i) {
    const std::string raw = message(i);
    largest = std::max(largest, raw.size());
    dovecot.save(raw);
    files.push_back(dir.file("m" + std::to_string(i) + ".eml"));
    std::ofstream(files.back(), std::ios::binary) << raw;
  }

  // Parsing: our walk and text of each message beside python3's message_from_bytes of the same bytes.
  std::vector<std::string> raws;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    raws.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::size_t chars = 0;
  const double ours = best_ms(3, [&] {
    for (const auto& r : raws) chars += w::_text_of(r).size();
  });
  raws.clear();
  raws.shrink_to_fit();
  const std::string py_parse = run_python(
      "import sys, time, email\n"
      "datas = [open(f, \"rb\").read() for f in sys.argv[1:]]\n"
      "best = min((lambda t0: ([email.message_from_bytes(d) for d in datas], time.perf_counter() - t0)[1])"
      "(time.perf_counter()) for _ in range(3))\n"
      "print(\"%.1f\" % (best * 1000))",
      files);
  const std::string py_text = run_python(
      "import sys, time, email\n"
      "def text(d):\n"
      "    m = email.message_from_bytes(d)\n"
      "    for kind in (\"text/plain\", \"text/html\"):\n"
      "        for p in m.walk():\n"
      "            if p.get_content_type() == kind:\n"
      "                b = p.get_payload(decode=True)\n"
      "                if b is not None: return b.decode(p.get_content_charset() or \"utf-8\", \"replace\")\n"
      "    return \"\"\n"
      "datas = [open(f, \"rb\").read() for f in sys.argv[1:]]\n"
      "best = min((lambda t0: ([text(d) for d in datas], time.perf_counter() - t0)[1])"
      "(time.perf_counter()) for _ in range(3))\n"
      "print(\"%.1f\" % (best * 1000))",
      files);

  // Memory: the whole watch, every message new.
  qov::testing::ScopedEnv host{"QOV_IMAP_HOST", "127.0.0.1"};
  qov::testing::ScopedEnv port{"QOV_IMAP_PORT", std::to_string(dovecot.tls_port())};
  qov::testing::ScopedEnv user{"QOV_IMAP_USER", dovecot.user()};
  qov::testing::ScopedEnv password{"QOV_IMAP_PASSWORD", dovecot.password()};
  qov::testing::ScopedEnv ssl{"QOV_IMAP_SSL", "1"};
  qov::testing::ScopedEnv trust{"SSL_CERT_FILE", dovecot.ca_file()};
  qov::testing::TempHome home{"qov-mail-bench"};
  qov::testing::ProviderEnv providers{home.dir()};
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.watchers", home.path());
  // The owner's vault holds nothing here: the mailbox comes from the environment above.
  sdk::Registry::instance().add("core.owner_vault", "secret", [](const sdk::Args&) { return Json(nullptr); });
  // One small watch first, so that the TLS library and the module's tables are loaded before the peak is reset.
  w::imap_test(w::imap_settings(ctx));
  ::malloc_trim(0);
  const bool peak_ok = reset_peak();
  const long before = status_kb("VmRSS");
  const auto t0 = Clock::now();
  const Json r = w::watch_email(ctx, Json{{"rule", "invoice quarter"}, {"backfill", true}}, Json::object());
  const double watch_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const long peak = status_kb("VmHWM");

  std::cout << "mailbox: " << kMessages << " messages, the largest " << largest / 1024 << " KB\n"
            << "  watch_email (fetch over TLS, parse, judge by words): " << static_cast<long>(watch_ms) << " ms; "
            << r["summary"].get<std::string>() << "\n";
  if (peak_ok) {
    const double ratio = static_cast<double>(peak - before) / (static_cast<double>(largest) / 1024.0);
    std::printf("  peak memory above the start: %ld KB = %.2fx one message (goal: under 3x)\n", peak - before, ratio);
  } else {
    std::cout << "  peak memory: /proc/self/clear_refs could not be written here\n";
  }
  std::printf("  parsing all %d messages, best of 3: ours (walk and text) %.1f ms; python3 message_from_bytes %s ms, "
              "with the text %s ms (goal: faster)\n",
              kMessages, ours, py_parse.c_str(),
              py_text.c_str());
  if (chars == 0) std::cout << "  (no text was found in the messages)\n";
}

void titles() {
  std::cout << "page title on unclosed <title> tags (no </title>); python3 is given 120 s a page:\n";
  bool python_done = true;
  for (const std::size_t kb : {6, 12, 25, 50, 100, 200}) {
    std::string page = "<html><head>";
    while (page.size() < kb * 1024) page += "<TITLE>x";
    std::string found;
    const double ours = best_ms(5, [&] { found = w::page_title(page); });
    std::string py = "not run (a smaller page took over 120 s)";
    if (python_done) {
      qov::testing::TempDir dir("qov-title-bench");
      const std::string file = dir.file("page.html");
      std::ofstream(file, std::ios::binary) << page;
      py = run_python(
          "import sys, re, time\n"
          "d = open(sys.argv[1], \"rb\").read()\n"
          "t0 = time.perf_counter()\n"
          "re.search(rb\"<title>(.*?)</title>\", d, re.I | re.S)\n"
          "print(\"%.2f ms\" % ((time.perf_counter() - t0) * 1000))",
          {file}, "timeout 120 ");
      if (py.empty()) {
        py = "over 120 s";
        python_done = false;
      }
    }
    std::printf("  %3zu KB: ours %.3f ms, python3 re %s\n", kb, ours, py.c_str());
  }
}

}  // namespace

int main() {
  qov::testing::TempDir dir("qov-mail-bench");
  std::cout.setf(std::ios::unitbuf);
  mailbox(dir);
  titles();
  return 0;
}
