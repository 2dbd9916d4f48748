// The feature coverage gate: required symbols searched in the workspace's source text.
#include "lib/py/errors.h"
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

using Coverage = std::pair<bool, std::vector<std::string>>;

class FeatureCoverage : public GateTest {};

// The layout mixes searched and skipped files: a hidden folder and an upper-case .SWIFT extension
// are still read, while files under build, Pods, node_modules and .git, and .h and .kts files, are
// not.
TEST_F(FeatureCoverage, SymbolsInTheSources) {
  const fs::path w = dir();
  write_file(w / "Views" / "Editor.swift", "import CoreImage\nlet f = CIFilter(name: \"x\")\n");
  write_file(w / "Legacy.SWIFT", "// uses PHPickerViewController\n");
  write_file(w / "build" / "Gen.swift", "BuildOnly\n");
  write_file(w / "Pods" / "P.swift", "PodOnly\n");
  write_file(w / "node_modules" / "m.js", "ModuleOnly\n");
  write_file(w / ".git" / "x.py", "GitOnly\n");
  write_file(w / "Bridging.h", "HeaderOnly\n");
  write_file(w / "build.gradle.kts", "KtsOnly\n");
  write_file(w / ".hidden" / "h.ts", "HiddenTs\n");

  // Each case gives the expected pair of all-found and the missing names in the given order: the
  // search is a case-sensitive substring match ("Filter" is found inside CIFilter, "cifilter" is
  // not), empty names are passed over, a repeated missing name is reported each time, and falsy
  // entries such as null, false, 0 or an empty list are ignored.
  const std::vector<std::pair<Json, Coverage>> cases = {
      {Json::array({"CIFilter", "", "PhotosPicker"}), {false, {"PhotosPicker"}}},
      {Json::array({"PhotosPicker", "PhotosPicker"}), {false, {"PhotosPicker", "PhotosPicker"}}},
      {Json::array({"cifilter"}), {false, {"cifilter"}}},
      {Json::array({"PHPickerViewController", "Filter", "HiddenTs"}), {true, {}}},
      {Json::array({"BuildOnly", "PodOnly", "ModuleOnly", "GitOnly", "HeaderOnly", "KtsOnly"}),
       {false, {"BuildOnly", "PodOnly", "ModuleOnly", "GitOnly", "HeaderOnly", "KtsOnly"}}},
      {Json::array({"", nullptr, false, 0, Json::array()}), {true, {}}},
  };
  for (const auto& [symbols, expected] : cases) EXPECT_EQ(feature_coverage(w.string(), symbols), expected) << symbols;
}

// A workspace that does not exist, or is a file, counts as fully covered even when symbols are
// required.
TEST_F(FeatureCoverage, NothingToCheckOrNothingToLookAt) {
  EXPECT_EQ(feature_coverage((root_.path() / "missing").string(), Json::array()), Coverage(true, {}));
  EXPECT_EQ(feature_coverage((root_.path() / "missing").string(), Json::array({"X"})), Coverage(true, {}));
  write_file(root_.path() / "file.swift", "X");
  EXPECT_EQ(feature_coverage((root_.path() / "file.swift").string(), Json::array({"X"})), Coverage(true, {}));
  // An existing folder with nothing in it reports every required symbol as missing.
  EXPECT_EQ(feature_coverage(dir("empty").string(), Json::array({"CIFilter"})), Coverage(false, {"CIFilter"}));

  // A workspace inside a folder named build: every file is skipped.
  const fs::path inside = dir("build") / "App";
  // The skip applies to the folder names above the workspace as well, so this file is never
  // searched.
  write_file(inside / "A.swift", "CIFilter\n");
  EXPECT_EQ(feature_coverage(inside.string(), Json::array({"CIFilter"})), Coverage(false, {"CIFilter"}));
}

// Only a JSON array of strings is accepted: null, a bare string, or a truthy non-string entry such
// as 3 throws TypeError.
TEST_F(FeatureCoverage, SymbolsMustBeAListOfTexts) {
  const fs::path w = dir();
  EXPECT_THROW(feature_coverage(w.string(), nullptr), py::TypeError);
  EXPECT_THROW(feature_coverage(w.string(), "CIFilter"), py::TypeError);
  EXPECT_THROW(feature_coverage(w.string(), Json::array({"A", 3})), py::TypeError);
}

}  // namespace
}  // namespace core::edit_gate::testing
