// The phone-number library the server program opens on the first number it reads: found beside the program or in
// lib/qov/ beside the program's folder, and a clear stop when it is in neither.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace sfs = std::filesystem;

// A link of the build's program (a copy where the file system takes no link): /proc/self/exe names the link.
void place_program(const sfs::path& to) {
  sfs::create_directories(to.parent_path());
  std::error_code ec;
  sfs::create_hard_link(QOV_BINARY_DIR "/bin/qov-server", to, ec);
  if (ec) sfs::copy_file(QOV_BINARY_DIR "/bin/qov-server", to);
}

qov::proc::Outcome place_of(const sfs::path& program, const qov::testing::TempDir& home) {
  qov::proc::Options o;
  o.argv = {program.string(), "call", "core.assistant.phone_outreach", "place_of", "[\"+12015550123\"]"};
  o.cwd = home.path();
  o.env = {"HOME=" + home.dir(), "QOV_HOME=" + (home.path() / ".qov").string()};
  o.timeout = std::chrono::seconds(60);
  auto r = qov::proc::run(o);
  if (!r) throw std::runtime_error(r.error().message());
  return *r;
}

TEST(PhoneLibrary, OpenedBesideTheProgramOrFromLibQovAndAClearStopWithoutIt) {
  qov::testing::TempDir home{"qov-phone-lib"};
  qov::testing::TempDir top{"qov-phone-prefix"};
  const sfs::path library = sfs::path(QOV_BINARY_DIR) / "lib" / "qov" / "libqov_phone.so";
  const sfs::path program = top.path() / "bin" / "linux-amd64" / "qov-server";
  place_program(program);

  // A call that reads no number does not need the library.
  qov::proc::Options o;
  o.argv = {program.string(), "call", "core.checkpoint", "_is_git_repo", "[\"/nonexistent\"]"};
  o.cwd = home.path();
  o.env = {"HOME=" + home.dir(), "QOV_HOME=" + (home.path() / ".qov").string()};
  auto plain = qov::proc::run(o);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->exit_code, 0) << plain->err;
  EXPECT_EQ(plain->out, "false\n");

  auto missing = place_of(program, home);
  EXPECT_EQ(missing.exit_code, 127);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "phone numbers cannot be read: libqov_phone.so is not installed (looked for " +
                             (program.parent_path() / "libqov_phone.so").string() + ", " +
                             (top.path() / "bin" / "lib" / "qov" / "libqov_phone.so").string() + ")\n");

  // Beside the program, as a release archive holds it.
  sfs::copy_file(library, program.parent_path() / "libqov_phone.so");
  auto beside = place_of(program, home);
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
  EXPECT_EQ(qov::Json::parse(beside.out), qov::Json::parse(R"(["NJ", "America/New_York"])"));

  // In lib/qov/ beside the program's folder, as an installed prefix holds it.
  const sfs::path installed = top.path() / "usr" / "bin" / "qov-server";
  place_program(installed);
  sfs::create_directories(top.path() / "usr" / "lib" / "qov");
  sfs::copy_file(library, top.path() / "usr" / "lib" / "qov" / "libqov_phone.so");
  auto prefix = place_of(installed, home);
  EXPECT_EQ(prefix.exit_code, 0) << prefix.err;
  EXPECT_EQ(qov::Json::parse(prefix.out), qov::Json::parse(R"(["NJ", "America/New_York"])"));

  // A file by that name that is no library: the loader's reason.
  sfs::remove(program.parent_path() / "libqov_phone.so");
  {
    std::ofstream(program.parent_path() / "libqov_phone.so") << "not a library";
  }
  auto broken = place_of(program, home);
  EXPECT_EQ(broken.exit_code, 127);
  EXPECT_TRUE(broken.err.starts_with("phone numbers cannot be read: ")) << broken.err;
  EXPECT_NE(broken.err.find("libqov_phone.so"), std::string::npos) << broken.err;
}

}  // namespace
