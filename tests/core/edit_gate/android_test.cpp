// The Android check: the toolchain test, the choice of Gradle, the command and its time-out, and the failures that
// keep an uncompiled app from passing.
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

const char* const kNoJdk = "no JDK: install Android Studio (it brings its own) or a JDK 17";
const char* const kNoSdk = "no Android SDK (set ANDROID_HOME)";

std::string toolchain_summary(const std::string& reason) {
  return "Android build cannot run: " + reason + ". Native Android needs a JDK + Android SDK installed on this machine.";
}

class Android : public GateTest {
 protected:
  Android()
      : home_("HOME", root_.file("home")),
        no_java_("JAVA_HOME", std::nullopt),
        no_sdk_("ANDROID_HOME", std::nullopt),
        no_sdk_root_("ANDROID_SDK_ROOT", std::nullopt) {}

  void with_jdk() {
    write_script(root_.path() / "jdk/bin/java", "exit 0");
    java_.emplace("JAVA_HOME", root_.file("jdk"));
  }
  void with_sdk() {
    fs::create_directories(root_.path() / "sdk");
    sdk_.emplace("ANDROID_HOME", root_.file("sdk"));
  }
  FakeTools tools_;
  ScopedEnv home_;
  ScopedEnv no_java_, no_sdk_, no_sdk_root_;
  std::optional<ScopedEnv> java_, sdk_;
};

TEST_F(Android, ToolchainReasons) {
  const fs::path d = dir();
  write_script(d / "gradlew", "exit 0");

  with_sdk();
  VerifyResult r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.project_type, "android");
  EXPECT_EQ(r.command, "android toolchain check");
  EXPECT_EQ(r.duration_s, 0.0);
  EXPECT_EQ(r.stderr_summary, toolchain_summary(kNoJdk));
  EXPECT_EQ(r.skipped_reason, std::nullopt);

  sdk_.emplace("ANDROID_HOME", root_.file("no-such-sdk"));
  EXPECT_EQ(verify(d.string()).stderr_summary, toolchain_summary(std::string(kNoJdk) + "; " + kNoSdk));

  with_jdk();
  EXPECT_EQ(verify(d.string()).stderr_summary, toolchain_summary(kNoSdk));
  write_file(root_.path() / "sdk-file", "");
  sdk_.emplace("ANDROID_HOME", root_.file("sdk-file"));
  EXPECT_EQ(android_toolchain_ready(), std::make_pair(false, std::string(kNoSdk)));
  with_sdk();
  EXPECT_EQ(android_toolchain_ready(), std::make_pair(true, std::string()));
}

TEST_F(Android, GradleIsNeeded) {
  const fs::path d = dir();
  write_file(d / "settings.gradle", "");
  VerifyResult r = verify(d.string());  // no JDK and no Gradle: the toolchain is reported
  EXPECT_EQ(r.command, "android toolchain check");

  with_jdk();
  with_sdk();
  r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "gradle (missing)");
  EXPECT_EQ(r.duration_s, 0.0);
  EXPECT_EQ(r.stderr_summary, "Android build cannot run: no Gradle wrapper (gradlew) and gradle not installed.");
}

TEST_F(Android, CommandsAndTimeOuts) {
  with_jdk();
  with_sdk();
  const fs::path d = dir();
  write_script(d / "gradlew", "echo \"$*\" >> wrapper.log");
  tools_.add("gradle");
  VerifyResult r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.command, "./gradlew compileDebugSources --console=plain -q");
  EXPECT_EQ(read_file(d / "wrapper.log"), "compileDebugSources --console=plain -q\n");
  EXPECT_TRUE(tools_.calls("gradle").empty());

  // Without a wrapper the installed Gradle builds; deep assembles with the long time-out, whatever the caller's.
  const fs::path plain = dir("plain");
  write_file(plain / "build.gradle.kts", "");
  tools_.add_script("gradle", "/bin/sleep 1.5");
  r = verify(plain.string(), std::nullopt, 1, true);
  EXPECT_TRUE(r.ok) << r.stderr_summary;
  EXPECT_EQ(r.command, "gradle assembleDebug --console=plain -q");
  r = _verify_android(plain, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "gradle compileDebugSources --console=plain -q");
  EXPECT_EQ(r.stderr_summary, "timeout after 1.0s");
  EXPECT_EQ(r.stdout_tail, "");
}

TEST_F(Android, BuildOutcomes) {
  with_jdk();
  with_sdk();
  const fs::path d = dir();
  write_script(d / "gradlew",
               "echo '> Task :app:compileDebugKotlin'\n"
               "echo 'e: file:///a/Main.kt:3:5 error: unresolved reference: foo' >&2\n"
               "echo 'FAILURE: Build failed with an exception.' >&2\nexit 1");
  VerifyResult r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_summary, "e: file:///a/Main.kt:3:5 error: unresolved reference: foo");
  EXPECT_EQ(r.stdout_tail, "> Task :app:compileDebugKotlin\n");
  EXPECT_GT(r.duration_s, 0.0);

  write_script(d / "gradlew", "echo 'BUILD SUCCESSFUL'; echo 'w: deprecated' >&2");
  r = verify(d.string());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stderr_summary, "w: deprecated\n");
  EXPECT_EQ(r.stdout_tail, "BUILD SUCCESSFUL\n");
}

// A wrapper that cannot be executed built nothing: the check fails, it never passes as a crashed verifier.
TEST_F(Android, UnrunnableWrapperFails) {
  with_jdk();
  with_sdk();
  const fs::path d = dir();
  write_file(d / "gradlew", "#!/bin/sh\nexit 0\n");  // no execute bit
  VerifyResult r = verify(d.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.command, "./gradlew compileDebugSources --console=plain -q");
  EXPECT_EQ(r.stderr_summary.rfind("Android build cannot run: ./gradlew could not be started", 0), 0u)
      << r.stderr_summary;
  EXPECT_EQ(r.skipped_reason, std::nullopt);

  fs::remove(d / "gradlew");
  fs::create_directories(d / "gradlew");  // a folder of that name
  EXPECT_FALSE(verify(d.string()).ok);
}

}  // namespace
}  // namespace core::edit_gate::testing
