// libFuzzer driver for the reader of the agents' reply markers (core/assistant/service/markers.cpp).
//
// Checks, for every input (the reply as a model might send it):
//   - the reader gives the very markers the reference reader gives (the straightforward reader it replaced, taken
//     from git by run-marker-fuzz): the same places, texts, errors and parts;
//   - every marker stands where its opening "[WORD:" is, in order, inside the reply;
//   - a good marker is passed over whole (the next one starts at or after its end), a malformed one carries its
//     reason and the reading goes on behind its opening;
//   - a good marker's parts hold what its kind needs (a path, an old text, a command, a tool name and at most 64
//     arguments), and a file's content is the reply's own bytes;
//   - the tool markers alone are the tool markers of the whole reading;
//   - the reply cut to its cap is a prefix of it, at a character boundary.
// Time: an input that takes more than -timeout seconds stops the run (a reading that is not linear shows there).
// Built and run by tests/fuzz/run-marker-fuzz; not part of the test suite.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/service/markers.h"

namespace {

namespace svc = core::assistant::service;

bool same(const svc::Marker& a, const svc::Marker& b) {
  // The reference leaves a tool marker without arguments null, and keeps the error in the tool's part too.
  auto args = [](const svc::Json& j) { return j.is_null() ? svc::Json::object() : j; };
  return a.kind == b.kind && a.start == b.start && a.end == b.end && a.text == b.text && a.error == b.error &&
         a.path == b.path && a.body == b.body && a.old_text == b.old_text && a.new_text == b.new_text &&
         a.tool.name == b.tool.name && (!a.error.empty() || args(a.tool.args) == args(b.tool.args)) &&
         (a.kind != svc::MarkerKind::Tool || b.tool.error == a.error);
}

void check(bool ok) {
  if (!ok) std::abort();
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

namespace core::assistant::service::reference {
std::vector<Marker> parse_markers(std::string_view reply);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  size_t unreported = 0;
  const std::vector<svc::Marker> markers = svc::parse_markers(reply, &unreported);
  // The reference reports every malformed marker; the reader the first MAX_MALFORMED_MARKERS, and counts the rest.
  std::vector<svc::Marker> expected;
  size_t malformed = 0;
  for (auto& m : svc::reference::parse_markers(reply)) {
    if (!m.error.empty() && ++malformed > svc::MAX_MALFORMED_MARKERS) continue;
    expected.push_back(std::move(m));
  }
  check(unreported == (malformed > svc::MAX_MALFORMED_MARKERS ? malformed - svc::MAX_MALFORMED_MARKERS : 0));
  check(markers.size() == expected.size());
  for (size_t k = 0; k < markers.size(); ++k) check(same(markers[k], expected[k]));
  size_t next = 0;  // the earliest place the next marker may start
  size_t tools = 0;
  for (const svc::Marker& m : markers) {
    const std::string opening = std::string("[") + svc::marker_word(m.kind) + ":";
    check(m.start >= next);
    check(m.start < m.end && m.end <= reply.size());
    check(reply.compare(m.start, opening.size(), opening) == 0);
    check(m.text.size() <= 121 * 4);
    next = m.error.empty() ? m.end : m.start + opening.size();
    if (m.kind == svc::MarkerKind::Tool) ++tools;
    if (!m.error.empty()) continue;
    switch (m.kind) {
      case svc::MarkerKind::CreateFile:
        check(!m.path.empty() && m.path.size() <= svc::MAX_MARKER_PATH);
        check(contains(reply.substr(m.start, m.end - m.start), m.body));
        check(reply.compare(m.end - 14, 14, "[/CREATE_FILE]") == 0);
        break;
      case svc::MarkerKind::EditFile:
        check(!m.path.empty() && m.path.size() <= svc::MAX_MARKER_PATH);
        check(!m.old_text.empty());
        check(reply[m.end - 1] == ']');
        break;
      case svc::MarkerKind::Shell:
      case svc::MarkerKind::Search:
        check(!m.body.empty());
        check(reply[m.end - 1] == ']');
        check(!contains(reply.substr(m.start, m.end - m.start), "\n"));
        break;
      case svc::MarkerKind::Tool:
        check(!m.tool.name.empty());
        check(m.tool.args.is_object() && m.tool.args.size() <= 64);
        check(reply[m.end - 1] == ']');
        break;
    }
  }
  const std::vector<svc::ToolMarker> alone = svc::parse_tool_markers(std::string(reply));
  check(alone.size() == tools);
  size_t k = 0;
  for (const svc::Marker& m : markers) {
    if (m.kind != svc::MarkerKind::Tool) continue;
    check(alone[k].start == m.start && alone[k].end == m.end && alone[k].name == m.tool.name);
    check(alone[k].error.empty() ? alone[k].args == m.tool.args : alone[k].args.empty());
    ++k;
  }
  bool cut = false;
  const std::string_view capped = svc::capped_reply(reply, &cut);
  check(cut == (reply.size() > svc::MAX_REPLY_BYTES));
  check(reply.substr(0, capped.size()) == capped);
  check(capped.size() == reply.size() || (static_cast<unsigned char>(reply[capped.size()]) & 0xC0) != 0x80);
  return 0;
}
