// Character-level agreement with python3 over every code point it knows: case mappings, classification and
// repr(). Python's Unicode tables and ICU's may be of different Unicode versions, so only the code points that
// python3 has assigned are compared, less the few whose properties changed between those versions.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "tests/lib/py/oracle.h"

namespace {

// Runs python3 once to list every assigned code point outside the surrogates, less a few whose
// properties differ between the two Unicode versions. For each str predicate the script also lists
// the runs where it holds, and for each cased code point it gives six case mappings. The code
// point runs are expanded locally, each local predicate is folded into runs the same way, and the
// two run lists are compared whole, reporting only the first run that differs. Case mappings are
// compared one by one, alone and inside short contexts, and every difference is counted.
TEST(PyUnicode, EveryCodePointAgreesWithPython) {
  if (!py_test::have_python()) GTEST_SKIP() << "python3 is not available";
  const std::string script = R"PY(
import json, sys, unicodedata
# Modifier letters that became Lowercase (Other_Lowercase) in Unicode 15: python3.11 has Unicode 14, ICU 72 has 15.
changed = {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69}
cps = [c for c in range(0x110000)
       if not 0xD800 <= c <= 0xDFFF and unicodedata.category(chr(c)) != 'Cn' and c not in changed]
def ranges(pred):
    out, start, prev = [], None, None
    for c in cps:
        if pred(chr(c)):
            if start is not None and c == prev + 1:
                prev = c
                continue
            if start is not None: out.append([start, prev])
            start = prev = c
    if start is not None: out.append([start, prev])
    return out
cased = [c for c in cps if chr(c).lower() != chr(c) or chr(c).upper() != chr(c) or chr(c).casefold() != chr(c)
         or chr(c).title() != chr(c)]
out = {
    'cps': ranges(lambda ch: True),
    'isalpha': ranges(str.isalpha), 'isdigit': ranges(str.isdigit), 'isdecimal': ranges(str.isdecimal),
    'isnumeric': ranges(str.isnumeric), 'isalnum': ranges(str.isalnum), 'isspace': ranges(str.isspace),
    'islower': ranges(str.islower), 'isupper': ranges(str.isupper),
    'repr_escaped': ranges(lambda ch: repr(ch)[1:-1] != ch),
    'cased': [[c, chr(c).lower(), chr(c).upper(), chr(c).casefold(), chr(c).title(),
               ('A' + chr(c) + 'b').lower(), ('x' + chr(c) + 'Y').title()] for c in cased],
}
json.dump(out, sys.stdout)
)PY";
  auto raw = py_test::run_python(script, "");
  ASSERT_TRUE(raw);
  auto want = qov::Json::parse(*raw);

  std::vector<char32_t> cps;
  // Runs are inclusive [first, last] pairs, so a run [65, 90] adds 26 code points.
  for (const auto& r : want["cps"])
    for (char32_t c = r[0].get<char32_t>(); c <= r[1].get<char32_t>(); ++c) cps.push_back(c);

  // This builds runs the same way as the script's ranges(). A match right after the previous match
  // extends the run, and any other match closes the run and opens a new one. Since cps skips
  // unassigned code points, such a gap also breaks a run.
  auto ranges = [&](bool (*pred)(std::string_view)) {
    qov::Json out = qov::Json::array();
    bool open = false;
    char32_t start = 0, prev = 0;
    for (char32_t c : cps) {
      // Each code point goes in as its one-character UTF-8 string, which is the form the
      // predicates take.
      if (!pred(py::chr(c))) continue;
      if (open && c == prev + 1) {
        prev = c;
        continue;
      }
      if (open) out.push_back({start, prev});
      start = prev = c;
      open = true;
    }
    if (open) out.push_back({start, prev});
    return out;
  };
  struct Pred {
    const char* name;
    bool (*fn)(std::string_view);
  };
  for (const Pred p : {Pred{"isalpha", py::isalpha}, Pred{"isdigit", py::isdigit}, Pred{"isdecimal", py::isdecimal},
                       Pred{"isnumeric", py::isnumeric}, Pred{"isalnum", py::isalnum}, Pred{"isspace", py::isspace},
                       Pred{"islower", py::islower}, Pred{"isupper", py::isupper},
                       Pred{"repr_escaped", [](std::string_view ch) {
                              // repr wraps the text in quotes. Dropping the first and last byte
                              // leaves the body, which differs from the character only when repr
                              // escaped it.
                              std::string r = py::repr_str(ch);
                              return r.substr(1, r.size() - 2) != ch;
                            }}}) {
    qov::Json got = ranges(p.fn);
    if (got != want[p.name]) {
      // Report the first range where the two differ.
      std::size_t k = 0;
      while (k < got.size() && k < want[p.name].size() && got[k] == want[p.name][k]) ++k;
      ADD_FAILURE() << p.name << ": ours " << (k < got.size() ? got[k].dump() : "end") << ", python "
                    << (k < want[p.name].size() ? want[p.name][k].dump() : "end");
    }
  }

  int differences = 0;
  for (const auto& row : want["cased"]) {
    std::string ch = py::chr(row[0].get<char32_t>());
    // The contexts test mappings that depend on neighbours: lowering between two letters, and
    // title-casing after a letter, where the character does not start a word.
    std::string ctx1 = "A" + ch + "b", ctx2 = "x" + ch + "Y";
    const std::string got[] = {py::lower(ch), py::upper(ch), py::casefold(ch), py::title(ch), py::lower(ctx1),
                               py::title(ctx2)};
    // got[k] lines up with row[k + 1], because row[0] holds the code point itself.
    for (int k = 0; k < 6; ++k) {
      // Short-circuiting means ++differences runs only on a mismatch. Every difference is counted,
      // but only the first ten are printed.
      if (got[k] != row[k + 1].get<std::string>() && ++differences <= 10) {
        ADD_FAILURE() << "U+" << std::hex << row[0].get<unsigned>() << " mapping " << std::dec << k << ": ours "
                      << got[k] << ", python " << row[k + 1].get<std::string>();
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

}  // namespace
