// The image service against the fake OpenAI images API: what is sent, what comes back, failures, and prices.
#include "core/tools/ai_image_providers/ai_image_providers.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "sdk/module_context.h"
#include "tests/support/fake_images.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace core::tools::ai_image_providers {
namespace {

using qov::testing::FakeImages;
using qov::testing::ImageRequest;
using qov::testing::ScopedEnv;

// Members are built in declaration order. The fake server therefore exists before base_ reads its
// URL, and home_ exists before calls_ and ctx_ use its path. Each test gets its own fake, home and
// environment.
class ImageService : public ::testing::Test {
 protected:
  FakeImages fake_;
  qov::testing::TempDir home_{"qov-images"};
  ScopedEnv base_{"OPENAI_BASE_URL", fake_.base_url()};
  ScopedEnv key_{"OPENAI_API_KEY", "sk-env-key"};
  qov::testing::ModuleCalls calls_{module(), home_.path()};
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.tools.ai_image_providers", home_.path());
};

// Generation goes through the module's call interface and the edit through the C++ function; both
// requests are then checked as the fake recorded them.
TEST_F(ImageService, GeneratesAndEditsInTheProvidersShapes) {
  // The model asked for here is not the one sent: the request and the usage record below both
  // carry gpt-image-1.
  const Json gen = calls_("gpt_image_generate", Json{{"prompt", "a red fox"}, {"model", "gpt-image-2.5-sunburst"},
                                                     {"size", "1536x1024"}, {"quality", "high"}});
  EXPECT_EQ(gen["success"], true);
  EXPECT_EQ(qov::fs::base64_decode(gen["image_base64"].get<std::string>()), FakeImages::sprite_png());
  EXPECT_EQ(gen["usage"]["model"], "gpt-image-1");
  EXPECT_EQ(gen["usage"]["output_tokens"], 272);
  // The image bytes hold a CRLF and a leading "--", to check that they reach the fake unchanged
  // inside the edit upload.
  const ImageResult edit = gpt_image_edit(ctx_, "PNGBYTES\r\n--not-a-boundary", "make it blue", ImageOptions{});
  ASSERT_TRUE(edit.success) << edit.error;

  const auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Generation sends n as the number 1 while the edit sends the string "1". Both carry a
  // transparent background that no option asked for.
  EXPECT_EQ(reqs[0].fields, (Json{{"model", "gpt-image-1"}, {"prompt", "a red fox"}, {"size", "1536x1024"},
                                  {"quality", "high"}, {"background", "transparent"}, {"n", 1}}));
  EXPECT_EQ(reqs[0].authorization, "Bearer sk-env-key");
  EXPECT_EQ(reqs[1].kind, "edits");
  EXPECT_EQ(reqs[1].image, "PNGBYTES\r\n--not-a-boundary");
  // With default ImageOptions the edit uses the mini model, 1024x1024 and medium quality.
  EXPECT_EQ(reqs[1].fields, (Json{{"model", "gpt-image-1-mini"}, {"prompt", "make it blue"}, {"size", "1024x1024"},
                                  {"quality", "medium"}, {"background", "transparent"}, {"n", "1"}}));
}

// Failures come back as an ImageResult with success false and an error text. Only the bad edit
// image through the module call throws.
TEST_F(ImageService, FailuresAreResultsWithTheProvidersWords) {
  // Every request is answered with status 400, so the error text must quote the provider's own
  // message.
  fake_.fail_when([](const ImageRequest&) { return FakeImages::Failure{400, "Invalid size '9x9'."}; });
  const ImageResult r = gpt_image_generate(ctx_, "x", ImageOptions{});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "HTTP 400 from the image service: Invalid size '9x9'.");

  ImageOptions unknown;
  unknown.model = "dall-e-9";
  // An unknown model, a missing key and a remote plain-HTTP base URL are all refused before any
  // request, so the fake still counts only the first one.
  EXPECT_EQ(gpt_image_generate(ctx_, "x", unknown).error, "unknown image model 'dall-e-9'");
  {
    ScopedEnv no_key{"OPENAI_API_KEY", nullptr};
    EXPECT_EQ(gpt_image_generate(ctx_, "x", ImageOptions{}).error,
              "No OpenAI key: set one with qov config keys set-openai.");
  }
  {
    // Only the phrase is checked, not the whole error, since the message carries more around it.
    ScopedEnv remote{"OPENAI_BASE_URL", "http://images.example.com/v1"};
    EXPECT_NE(gpt_image_generate(ctx_, "x", ImageOptions{}).error.find("refusing to send a key over plain HTTP"),
              std::string::npos);
  }
  EXPECT_EQ(fake_.requests().size(), 1u);
  // Through the module call this image value raises ValueError instead of coming back as a failed
  // result.
  EXPECT_THROW(calls_("gpt_image_edit", Json{{"image", "@@"}, {"prompt", "x"}}), py::ValueError);
}

TEST_F(ImageService, AStopAbortsTheTransfer) {
  // The fake holds every request open, so the call can only end through the stop.
  fake_.hold_when([](const ImageRequest&) { return true; });
  std::stop_source stop;
  ImageOptions opt;
  opt.stop = stop.get_token();
  // Polls every 10 ms for a request in flight, for at most 6000 rounds (about a minute). It then
  // requests the stop either way, so the test cannot hang.
  std::thread stopper([&] {
    for (int i = 0; i < 6000 && fake_.in_flight() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request_stop();
  });
  const ImageResult r = gpt_image_generate(ctx_, "x", opt);
  stopper.join();
  EXPECT_FALSE(r.success);
  // A stop during the transfer becomes the plain error "cancelled".
  EXPECT_EQ(r.error, "cancelled");
}

TEST(ImagePrices, CostFromTheUsageRecord) {
  const std::vector<std::pair<Json, double>> cases = {
      {{{"model", "gpt-image-1"}, {"input_tokens", 1000}, {"output_tokens", 6240},
        {"input_tokens_details", {{"text_tokens", 200}, {"image_tokens", 800}}}},
       (200 * 5.0 + 800 * 10.0 + 6240 * 40.0) / 1e6},
      {{{"model", "gpt-image-1-mini"}, {"input_tokens", 100}, {"output_tokens", 1056}}, (100 * 2.0 + 1056 * 8.0) / 1e6},
      {Json::object(), 0.0},
      {nullptr, 0.0},
      {{{"model", "gpt-image-1"}}, 0.0},
  };
  for (const auto& [usage, want] : cases) EXPECT_DOUBLE_EQ(estimate_cost_usd(usage), want) << usage.dump();
  // A model outside the price table throws rather than costing zero.
  EXPECT_THROW(estimate_cost_usd(Json{{"model", "other"}, {"output_tokens", 5}}), py::ValueError);
}

}  // namespace
}  // namespace core::tools::ai_image_providers
