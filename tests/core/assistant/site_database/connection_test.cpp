#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "lib/fs.h"
#include "tests/core/assistant/site_database/site_database_fixture.h"
#include "tests/support/fake_supabase.h"

namespace core::assistant::site_database {
namespace {

using qov::testing::ScopedEnv;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SiteConnection, TheFormNormalisesTheProjectIdAndKeepsASavedToken) {
  SiteHome h;
  // A pasted project address gives its bare lower-case ID; the file is one line of two keys, 0600.
  save_connection(h.ctx, " tok1 ", "https://ABCDEFGHIJ0123456789.supabase.co/rest/v1");
  EXPECT_EQ(h.home.read("keys/site_supabase.json"), R"({"token": "tok1", "ref": "abcdefghij0123456789"})");
  struct stat st {};
  ASSERT_EQ(::stat(_conn_file(h.ctx).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // An empty token field switches the project and keeps the saved token.
  save_connection(h.ctx, "", kOtherRef);
  EXPECT_EQ(connection(h.ctx), (Json{{"token", "tok1"}, {"ref", kOtherRef}}));

  const std::string bad_id = "That is not a Supabase project ID (20 letters and digits, the part before .supabase.co).";
  for (const std::string ref : {"abcdefghij012345678", "abcdefghij01234567890", "abcdefghij_123456789",
                                "abcdefghij-123456789", ""}) {
    EXPECT_EQ(message_of([&] { save_connection(h.ctx, "", ref); }), bad_id) << ref;
    EXPECT_EQ(message_of([&] { save_connection(h.ctx, std::nullopt, ref); }), bad_id) << ref;
  }
  EXPECT_EQ(connection(h.ctx), (Json{{"token", "tok1"}, {"ref", kOtherRef}}));  // unchanged
}

TEST(SiteConnection, TheFormWithoutAnyTokenIsRefused) {
  SiteHome h;
  EXPECT_EQ(message_of([&] { save_connection(h.ctx, "  ", kRef); }), "The Supabase access token is empty.");
  EXPECT_FALSE(qov::fs::exists(_conn_file(h.ctx)));
}

TEST(SiteConnection, ConnectByBrowserChoosesAProjectOrAsks) {
  SiteHome h;
  qov::testing::FakeSupabase fake(kRef, "tok", nullptr);
  h.point_at(fake.base_url());

  // No project: the token is kept without one, and the build card asks only for the project ID.
  EXPECT_EQ(save_token(h.ctx, "tok", std::vector<Json>{}), "supabase_no_project");
  EXPECT_EQ(connection(h.ctx), std::nullopt);
  EXPECT_EQ(_saved_token(h.ctx), "tok");
  Json s = status(h.ctx);
  EXPECT_EQ(s["ready"], false);
  ASSERT_EQ(s["missing"].size(), 1u);
  EXPECT_EQ(s["missing"][0]["key"], "supabase_project_ref");
  EXPECT_EQ(s.dump().find("\"tok\""), std::string::npos);

  // The account's list, read from the service: records without "ref" give their "id", malformed ones are dropped.
  fake.projects(Json::array({Json{{"id", kRef}}, Json{{"name", "x"}}, "junk", Json{{"ref", "short"}}}));
  EXPECT_EQ(_project_refs("tok"), (std::vector<std::string>{kRef, "", "short"}));
  EXPECT_EQ(save_token(h.ctx, "tok", std::nullopt), "");
  EXPECT_EQ(connection(h.ctx), (Json{{"token", "tok"}, {"ref", kRef}}));
  const auto sent = fake.server().requests("GET", "/v1/projects");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().headers.at("user-agent"), "Qov");

  // Three projects, one of them connected: that one stays, with the new token.
  EXPECT_EQ(save_token(h.ctx, " tok2 ", std::vector<Json>{kOtherRef, kRef, "aaaaaaaaaaaaaaaaaaaa"}), "");
  EXPECT_EQ(connection(h.ctx), (Json{{"token", "tok2"}, {"ref", kRef}}));
  // Two others: the connection is replaced by the token alone, and the card asks which.
  EXPECT_EQ(save_token(h.ctx, "tok3", std::vector<Json>{kOtherRef, "aaaaaaaaaaaaaaaaaaaa"}), "supabase_pick_project");
  EXPECT_EQ(connection(h.ctx), std::nullopt);
  EXPECT_EQ(_saved_token(h.ctx), "tok3");
  // Candidates that are empty, none or malformed besides one valid ID.
  EXPECT_EQ(save_token(h.ctx, "tok4", std::vector<Json>{"", nullptr, 7, "ABC", kOtherRef}), "");
  EXPECT_EQ(connection(h.ctx), (Json{{"token", "tok4"}, {"ref", kOtherRef}}));

  // A list that fails leaves the file as it was.
  fake.projects(Json::object());
  {
    ScopedEnv wrong("QOV_SUPABASE_API", "http://127.0.0.1:9");
    EXPECT_THROW(save_token(h.ctx, "tok5", std::nullopt), py::OSError);
  }
  EXPECT_THROW(save_token(h.ctx, "wrong-token", std::nullopt), py::RuntimeError);
  EXPECT_EQ(_saved_token(h.ctx), "tok4");
  EXPECT_EQ(message_of([&] { save_token(h.ctx, " ", std::nullopt); }), "The Supabase access token is empty.");
}

TEST(SiteConnection, StatusAndTheOwnersProject) {
  SiteHome h;
  Json s = status(h.ctx);
  EXPECT_EQ(s, (Json{{"ready", false}, {"missing", fields()}, {"ref", nullptr}, {"owner", false}}));
  EXPECT_EQ(fields()[0]["label"], "Supabase access token (supabase.com/dashboard/account/tokens)");
  EXPECT_EQ(fields()[1]["label"], "Supabase project ID (the part before .supabase.co)");

  // The owner's token counts only with the developer tools on; it may come from the owner's vault.
  h.home.write("keys/owner_vault.json", R"({"SUPABASE_CLI_TOKEN": "owner-secret"})");
  EXPECT_FALSE(owner_available(h.ctx));
  ScopedEnv dev("QOV_DEV_TOOLS", " Yes ");
  EXPECT_TRUE(owner_available(h.ctx));
  EXPECT_EQ(_token_for(h.ctx, project_ref()), "owner-secret");
  {
    ScopedEnv env_token("SUPABASE_CLI_TOKEN", "from-env");
    EXPECT_EQ(_secret(h.ctx, "SUPABASE_CLI_TOKEN"), "from-env");
  }
  h.connect("user-secret");
  s = status(h.ctx);
  EXPECT_EQ(s, (Json{{"ready", true}, {"missing", Json::array()}, {"ref", kRef}, {"owner", true}}));
  EXPECT_EQ(s.dump().find("secret"), std::string::npos);
  EXPECT_EQ(_token_for(h.ctx, kRef), "user-secret");
  EXPECT_EQ(message_of([&] { _token_for(h.ctx, kOtherRef); }),
            std::string("Qov is not connected to the Supabase project ") + kOtherRef +
                ". Connect it on the build card (access token and project ID).");
  h.home.write("keys/owner_vault.json", "{}");
  EXPECT_FALSE(owner_available(h.ctx));
}

TEST(SiteConnection, TheProjectForASite) {
  SiteHome h;
  const std::string none =
      "No Supabase project is connected. Connect yours on the build card (access token and project ID), or pick "
      "'No database'.";
  EXPECT_EQ(message_of([&] { ref_for(h.ctx, "cafe", std::nullopt); }), none);
  EXPECT_THROW(ref_for(h.ctx, std::nullopt, "qov"), NotConnected);

  ScopedEnv dev("QOV_DEV_TOOLS", "1");
  ScopedEnv owner("SUPABASE_CLI_TOKEN", "owner");
  EXPECT_EQ(ref_for(h.ctx, "cafe", std::nullopt), project_ref());
  EXPECT_THROW(ref_for(h.ctx, "cafe", "own"), NotConnected);

  h.connect();
  EXPECT_EQ(ref_for(h.ctx, "cafe", std::nullopt), kRef);
  EXPECT_EQ(ref_for(h.ctx, "cafe", "qov"), project_ref());
  EXPECT_EQ(ref_for(h.ctx, "cafe", "anything"), kRef);
  // A recorded site keeps its project, unless a target is named.
  _remember(h.ctx, "cafe", kOtherRef);
  EXPECT_EQ(ref_for(h.ctx, "cafe", std::nullopt), kOtherRef);
  EXPECT_EQ(ref_for(h.ctx, "cafe", "own"), kRef);
  {
    ScopedEnv off("QOV_DEV_TOOLS", "0");
    EXPECT_THROW(ref_for(h.ctx, "cafe", "qov"), NotConnected);
  }

  // refs: recorded projects with a token, then the connected one, each once.
  _remember(h.ctx, "shop", project_ref());
  _remember(h.ctx, "deli", kRef);
  EXPECT_EQ(refs(h.ctx), (std::vector<std::string>{project_ref(), kRef}));
}

TEST(SiteConnection, TheRegistryIsRewrittenOnlyWhenItChanges) {
  SiteHome h;
  EXPECT_EQ(_sites(h.ctx), Json::object());
  h.home.write("site_databases.json", "not json");
  EXPECT_EQ(_sites(h.ctx), Json::object());
  _remember(h.ctx, "cafe", kRef);
  _remember(h.ctx, "shop", kOtherRef);
  EXPECT_EQ(h.home.read("site_databases.json"),
            "{\n \"cafe\": \"abcdefghij0123456789\",\n \"shop\": \"zyxwvutsrq9876543210\"\n}");
  const auto before = std::filesystem::last_write_time(_registry(h.ctx));
  h.home.write("site_databases.json", h.home.read("site_databases.json"));  // same text, a new time
  std::filesystem::last_write_time(_registry(h.ctx), before - std::chrono::hours(1));
  _remember(h.ctx, "cafe", kRef);
  EXPECT_EQ(std::filesystem::last_write_time(_registry(h.ctx)), before - std::chrono::hours(1));
  _remember(h.ctx, "cafe", kOtherRef);
  EXPECT_EQ(_sites(h.ctx), (Json{{"cafe", kOtherRef}, {"shop", kOtherRef}}));
}

TEST(SiteConnection, ConcurrentApplicationsKeepEveryEntry) {
  SiteHome h;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&h, i] {
      for (int j = 0; j < 10; ++j) _remember(h.ctx, "site" + std::to_string(i) + "_" + std::to_string(j), kRef);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(_sites(h.ctx).size(), 80u);
}

}  // namespace
}  // namespace core::assistant::site_database
