/*
 * Tests host::ClientKeys, which gives client keys in two ways: a one-time proof file,
 * keys/app_bootstrap.json under the home, or a pending request that the user approves by its code.
 * check_proof looks at the file's link status, folder and file modes, age, digest format and
 * value, and server binding. It removes the file only when the proof matches. request_key answers
 * 200 with a key, 202 with a request id, poll secret and code, or a 4xx problem. poll hands over
 * an approved key once, and verify, revoke, note_use and launch codes work on the keys stored
 * hashed in keys/clients.db.
 */
#include "host/client_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "sdk/database.h"
#include "tests/support/host_harness.h"

namespace {

using host::ClientKeys;
using qov::testing::TempHome;
using qov::testing::unix_now;
using qov::testing::write_proof_file;
using Proof = ClientKeys::Proof;

const std::string kProof = "q2x7VbN0-Zz_abcdefghijklmnopqrstuvwxyz01234";  // 43 characters, as the CLI makes

TEST(ClientKeyHelpers, DigestTokenAndComparison) {
  // The digest is lower-case hex, 64 characters for SHA-256.
  EXPECT_EQ(host::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 32 random bytes in URL-safe base64 without padding: 32 × 8 / 6 = 42.67, rounded up to 43
  // characters, using only letters, digits, '-' and '_'.
  std::string t = host::random_token(32);
  EXPECT_EQ(t.size(), 43u);
  EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  // Two draws differing is a sanity check on randomness, not a guarantee.
  EXPECT_NE(host::random_token(32), t);
  EXPECT_TRUE(host::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(host::constant_time_equal("abc", "abd"));
  // Inputs of different length compare unequal; the shorter is not matched as a prefix.
  EXPECT_FALSE(host::constant_time_equal("abc", "abcd"));
}

TEST(ClientKeyProof, ChecksOwnershipModeAgeAndDigest) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    Proof expected;
  };
  // Stale is kProofMaxAgeSeconds plus 5 seconds old; NotYetValid is 600 seconds ahead. Mode 0640
  // or 0644 gives BadMode, so only an owner-only file passes. The upper-cased digest is Malformed
  // rather than Mismatch: the format is checked before the value.
  const std::vector<Case> cases = {
      {"matching", [](const auto& h) { write_proof_file(h, kProof, unix_now()); }, Proof::Ok},
      {"no file", [](const auto&) {}, Proof::NoFile},
      {"wrong digest", [](const auto& h) { write_proof_file(h, "another proof", unix_now()); }, Proof::Mismatch},
      {"group readable", [](const auto& h) { write_proof_file(h, kProof, unix_now(), 0640); }, Proof::BadMode},
      {"world readable", [](const auto& h) { write_proof_file(h, kProof, unix_now(), 0644); }, Proof::BadMode},
      {"too old",
       [](const auto& h) { write_proof_file(h, kProof, unix_now() - ClientKeys::kProofMaxAgeSeconds - 5); },
       Proof::Stale},
      {"from the future", [](const auto& h) { write_proof_file(h, kProof, unix_now() + 600); }, Proof::NotYetValid},
      {"upper-case digest",
       [](const auto& h) {
         std::string d = host::sha256_hex(kProof);
         for (auto& c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         write_proof_file(h, kProof, unix_now(), 0600, d);
       },
       Proof::Malformed},
      {"not JSON",
       [](const auto& h) {
         write_proof_file(h, kProof, unix_now());
         // Truncates the proper file written just before, leaving text that does not parse.
         std::ofstream(h / "keys" / "app_bootstrap.json", std::ios::trunc) << "{at: 1";
       },
       Proof::Malformed},
      {"symbolic link",
       [](const auto& h) {
         write_proof_file(h, kProof, unix_now());
         // The real file moves aside and a link takes its place, so the contents stay valid and
         // only the link itself is refused.
         std::filesystem::rename(h / "keys" / "app_bootstrap.json", h / "real.json");
         std::filesystem::create_symlink(h / "real.json", h / "keys" / "app_bootstrap.json");
       },
       Proof::NotOurs},
      {"folder others can write",
       [](const auto& h) {
         write_proof_file(h, kProof, unix_now());
         ::chmod((h / "keys").c_str(), 0777);
       },
       Proof::BadFolder},
  };
  for (const auto& c : cases) {
    TempHome home;
    ClientKeys keys(home.path());
    c.prepare(home.path());
    EXPECT_EQ(keys.check_proof(kProof), c.expected) << c.name;
    // symlink_status looks at the link itself, so in the link case the refused link still counts
    // as present.
    bool exists = std::filesystem::exists(std::filesystem::symlink_status(home.path() / "keys" / "app_bootstrap.json"));
    // Only a matching proof uses the file up; a refused one is left for its writer to clean up.
    EXPECT_EQ(exists, c.expected != Proof::Ok && c.expected != Proof::NoFile) << c.name;
  }
}

// bind_server sets the instance and port that a proof must name; a port given as text does not
// match the number 4711.
TEST(ClientKeyProof, GoodOnlyAtTheServerItWasMadeFor) {
  struct Case {
    const char* name;
    qov::Json extra;
    Proof expected;
  };
  const std::vector<Case> cases = {
      {"this server", {{"instance", "inst-A"}, {"port", 4711}}, Proof::Ok},
      {"another port (handed on by a relay)", {{"instance", "inst-A"}, {"port", 4712}}, Proof::OtherServer},
      {"another instance", {{"instance", "inst-B"}, {"port", 4711}}, Proof::OtherServer},
      {"no server named", qov::Json::object(), Proof::OtherServer},
      {"the port as text", {{"instance", "inst-A"}, {"port", "4711"}}, Proof::OtherServer},
  };
  for (const auto& c : cases) {
    TempHome home;
    ClientKeys keys(home.path());
    keys.bind_server("inst-A", 4711);
    write_proof_file(home.path(), kProof, unix_now(), 0600, {}, c.extra);
    EXPECT_EQ(keys.check_proof(kProof), c.expected) << c.name;
  }
  // Through the route's refusal, the reason is named.
  TempHome home;
  ClientKeys keys(home.path());
  keys.bind_server("inst-A", 4711);
  write_proof_file(home.path(), kProof, unix_now(), 0600, {}, {{"instance", "inst-A"}, {"port", 1}});
  // When a proof is refused, request_key answers 403, and the detail names the reason.
  auto o = keys.request_key({{"name", "qov-cli"}}, kProof);
  EXPECT_EQ(o.status, 403);
  EXPECT_NE(o.body["detail"].get<std::string>().find("made for another server"), std::string::npos);
  // The refused file was left in place, so this overwrite replaces it. A time 60 seconds ahead
  // gives the "not valid yet" reason.
  write_proof_file(home.path(), kProof, unix_now() + 60, 0600, {}, {{"instance", "inst-A"}, {"port", 4711}});
  o = keys.request_key({{"name", "qov-cli"}}, kProof);
  EXPECT_NE(o.body["detail"].get<std::string>().find("not valid yet"), std::string::npos) << o.body.dump();
}

TEST(ClientKeyProof, ServesOnceAndRefusesEmptyProof) {
  TempHome home;
  ClientKeys keys(home.path());
  write_proof_file(home.path(), kProof, unix_now());
  // An empty proof is Malformed, even with a valid file present; the file then serves once, after
  // which it is gone (NoFile).
  EXPECT_EQ(keys.check_proof(""), Proof::Malformed);
  EXPECT_EQ(keys.check_proof(kProof), Proof::Ok);
  EXPECT_EQ(keys.check_proof(kProof), Proof::NoFile);
}

TEST(ClientKeyRegistration, ProofGivesAKeyThatVerifiesAndIsStoredHashed) {
  TempHome home;
  ClientKeys keys(home.path());
  write_proof_file(home.path(), kProof, unix_now());
  auto o = keys.request_key({{"name", "qov-cli"}}, kProof);
  ASSERT_EQ(o.status, 200) << o.body.dump();
  std::string key = o.body["key"].get<std::string>();
  // 32 bytes give a 43-character token, and the test asks for at least 40.
  EXPECT_GE(key.size(), 40u);
  auto who = keys.verify(key);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->name, "qov-cli");
  // One extra character, or an empty key, fails to verify.
  EXPECT_FALSE(keys.verify(key + "x").has_value());
  EXPECT_FALSE(keys.verify("").has_value());

  // The key never reaches the disk in the clear.
  for (const char* f : {"clients.db", "clients.db-wal"}) {
    std::ifstream in(home.path() / "keys" / f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str().find(key), std::string::npos) << f;
  }
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / "keys" / "clients.db").c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // revoke returns true only when a live key was revoked, so a second revoke of the same id
  // returns false.
  ASSERT_TRUE(keys.revoke(who->key_id));
  EXPECT_FALSE(keys.verify(key).has_value());
  EXPECT_FALSE(keys.revoke(who->key_id));
}

TEST(ClientKeyRegistration, RefusalsForBadNamesAndBadProofs) {
  TempHome home;
  ClientKeys keys(home.path());
  struct Case {
    qov::Json body;
    std::string proof;
    int status;
    std::string kind;
  };
  // Each name is refused with 422 invalid_input: not a string, blank, 121 characters, containing
  // ESC or BEL, bidirectional or C1 control characters, or bytes that are not UTF-8. A proof with
  // no file behind it gets 403 not_allowed instead.
  const std::vector<Case> cases = {
      {nullptr, "", 422, "invalid_input"},
      {{{"name", 5}}, "", 422, "invalid_input"},
      {{{"name", "   "}}, "", 422, "invalid_input"},
      {{{"name", std::string(121, 'n')}}, "", 422, "invalid_input"},
      {{{"name", "evil\x1b]0;title\x07"}}, "", 422, "invalid_input"},
      {{{"name", "qov-cli \xe2\x80\xae(txt.exe"}}, "", 422, "invalid_input"},  // U+202E turns the line around
      {{{"name", "qov\xc2\x9b" "2J"}}, "", 422, "invalid_input"},                  // U+009B starts a terminal command
      {{{"name", "qov\xe2\x81\xa6x"}}, "", 422, "invalid_input"},              // U+2066
      {{{"name", "bad \xff byte"}}, "", 422, "invalid_input"},
      {{{"name", "qov-cli"}}, "a proof with no file behind it", 403, "not_allowed"},
  };
  for (const auto& c : cases) {
    auto o = keys.request_key(c.body, c.proof);
    EXPECT_EQ(o.status, c.status) << c.body.dump();
    EXPECT_EQ(o.body["problem"]["kind"], c.kind) << c.body.dump();
    // Every refusal carries a problem object with a non-empty title.
    EXPECT_FALSE(o.body["problem"]["title"].get<std::string>().empty());
  }
}

// Peers are named "uid:<effective uid>"; a request from this string is listed with other_user
// false.
const std::string kMe = "uid:" + std::to_string(::geteuid());
using Decision = ClientKeys::Decision;

TEST(ClientKeyApproval, WaitsThenDeliversTheKeyOnce) {
  TempHome home;
  ClientKeys keys(home.path());
  // Without a proof the request waits, with status 202 and the text fields below.
  auto o = keys.request_key({{"name", "Qov web app"}}, "", kMe);
  ASSERT_EQ(o.status, 202);
  for (const char* f : {"status", "request_id", "poll", "code", "name", "message"}) {
    ASSERT_TRUE(o.body[f].is_string()) << f;
  }
  EXPECT_EQ(o.body["status"], "pending");
  EXPECT_EQ(o.body["name"], "Qov web app");
  std::string id = o.body["request_id"], poll = o.body["poll"], code = o.body["code"];
  EXPECT_NE(o.body["message"].get<std::string>().find("qov-server keys approve"), std::string::npos);

  // poll needs the request's poll secret in its body; a wrong or missing secret gives 403, and an
  // unknown id gives 404.
  EXPECT_EQ(keys.poll(id, {{"poll", "wrong"}}).status, 403);
  EXPECT_EQ(keys.poll(id, nullptr).status, 403);
  EXPECT_EQ(keys.poll("req_nope", {{"poll", poll}}).status, 404);
  auto waiting = keys.poll(id, {{"poll", poll}});
  // While waiting, poll returns status pending with an empty key.
  EXPECT_EQ(waiting.body, (qov::Json{{"status", "pending"}, {"key", ""}}));

  auto listed = keys.requests();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].code, code);
  EXPECT_EQ(listed[0].status, "pending");
  EXPECT_EQ(listed[0].peer, kMe);
  EXPECT_FALSE(listed[0].other_user);

  // The code may be typed in lower case and without its dash.
  std::string typed;
  // Builds the code as a user might type it, lower case with the dash dropped; decide accepts this
  // form.
  for (char c : code) {
    if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  EXPECT_EQ(keys.decide("no-such", true), Decision::NoMatch);
  ASSERT_EQ(keys.decide(typed, true), Decision::Done);
  // decide matches only waiting requests, so using the request id after approval finds nothing.
  EXPECT_EQ(keys.decide(id, true), Decision::NoMatch);  // no longer waiting

  auto approved = keys.poll(id, {{"poll", poll}});
  ASSERT_EQ(approved.status, 200);
  EXPECT_EQ(approved.body["status"], "approved");
  std::string key = approved.body["key"];
  EXPECT_TRUE(keys.verify(key).has_value());
  // Once the key is handed over, the request is gone, so it cannot be fetched twice.
  EXPECT_EQ(keys.poll(id, {{"poll", poll}}).status, 404);  // delivered once
  EXPECT_EQ(keys.keys().size(), 1u);
}

TEST(ClientKeyNames, ShownAsOneSafeLine) {
  struct Case {
    std::string name, shown;
  };
  const std::vector<Case> cases = {
      {"qov-cli", "qov-cli"},
      {"Qov web app ü", "Qov web app ü"},
      {"a\xe2\x80\xae" "b", "a\\u202eb"},
      {"a\xc2\x9b" "2Jb", "a\\u009b2Jb"},
      {"tab\there", "tab\\u0009here"},
      {"del\x7f", "del\\u007f"},
      {"quote\" and \\", "quote\\\" and \\\\"},
      {"cut \xe2\x80", "cut \\xe2\\x80"},
      {"over-long \xc0\xaf", "over-long \\xc0\\xaf"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::display_name(c.name), c.shown) << c.name;
}

TEST(ClientKeyApproval, EachPeerHasItsOwnShareOfWaitingRequests) {
  TempHome home;
  ClientKeys keys(home.path());
  const std::string me = "uid:" + std::to_string(::geteuid());
  // A uid 1000 above our own stands for another user.
  const std::string stranger = "uid:" + std::to_string(::geteuid() + 1000);
  int accepted = 0;
  // 25 requests from one peer: exactly kMaxPendingPerPeer get 202, and every other one must be
  // 429.
  for (int i = 0; i < 25; ++i) {
    auto o = keys.request_key({{"name", "x" + std::to_string(i)}}, "", stranger);
    if (o.status == 202) ++accepted;
    else EXPECT_EQ(o.status, 429);
  }
  EXPECT_EQ(accepted, ClientKeys::kMaxPendingPerPeer);
  // Peers the system cannot name share the common cap.
  for (int i = 0; i < 25; ++i) keys.request_key({{"name", "anon"}}, "", "");
  // The user's own request is not crowded out, and the proof path never waits at all.
  auto mine = keys.request_key({{"name", "qov-cli"}}, "", me);
  EXPECT_EQ(mine.status, 202) << mine.body.dump();
  write_proof_file(home.path(), kProof, unix_now());
  // A good proof gives a key at once, even for a peer whose share of waiting requests is full.
  EXPECT_EQ(keys.request_key({{"name", "qov-cli"}}, kProof, stranger).status, 200);

  // Requests that nobody polls expire quickly and free their peer's share; a polled one keeps waiting.
  auto db = sdk::Database::open(home.path() / "keys" / "clients.db");
  // Moves polled_at back by more than kUnpolledSeconds for the stranger's requests only. Their
  // next request then gets 202, because the old ones were expired and freed the share.
  db->exec("UPDATE key_requests SET polled_at = polled_at - ? WHERE peer = ?",
           {ClientKeys::kUnpolledSeconds + 1, stranger});
  EXPECT_EQ(keys.request_key({{"name", "again"}}, "", stranger).status, 202);
  EXPECT_EQ(keys.poll(mine.body["request_id"], {{"poll", mine.body["poll"]}}).body["status"], "pending");
  int expired = 0;
  for (const auto& r : keys.requests()) expired += r.status == "expired";
  // Only the stranger's aged requests expire; the user's own request was just polled and the
  // nameless ones were not aged.
  EXPECT_EQ(expired, ClientKeys::kMaxPendingPerPeer);
}

TEST(ClientKeyRegistration, KeysNobodyStoredLapseOnceANewerOneIsUsed) {
  TempHome home;
  ClientKeys keys(home.path());
  auto issue = [&](const std::string& name) {
    write_proof_file(home.path(), kProof, unix_now());
    return keys.request_key({{"name", name}}, kProof).body["key"].get<std::string>();
  };
  std::string lost = issue("qov-cli");    // its registration gave up before storing it
  std::string recent = issue("qov-cli");  // issued just now, maybe still on its way to a file
  std::string other = issue("qov-web");   // another program's
  std::string stored = issue("qov-cli");
  auto db = sdk::Database::open(home.path() / "keys" / "clients.db");
  // Rows are found by key hash, since only hashes are stored. Moving created_at back by the grace
  // period plus 60 seconds makes lost and other old enough to lapse.
  db->exec("UPDATE client_keys SET created_at = created_at - ? WHERE key_hash IN (?, ?)",
           {ClientKeys::kUnusedKeyGraceSeconds + 60, host::sha256_hex(lost), host::sha256_hex(other)});
  auto who = keys.verify(stored);
  ASSERT_TRUE(who);
  // Using the newer key makes older, never-used keys of the same name lapse if they are past the
  // grace period. recent is still within the grace period, and other has a different name.
  keys.note_use(*who);
  EXPECT_FALSE(keys.verify(lost)) << "an old key of the same program that was never used";
  EXPECT_TRUE(keys.verify(recent));
  EXPECT_TRUE(keys.verify(other));
  EXPECT_TRUE(keys.verify(stored));
}

TEST(ClientKeyRegistration, ARevocationByAnotherProcessTakesEffect) {
  TempHome home;
  ClientKeys server(home.path());
  write_proof_file(home.path(), kProof, unix_now());
  std::string key = server.request_key({{"name", "qov-cli"}}, kProof).body["key"].get<std::string>();
  auto who = server.verify(key);
  ASSERT_TRUE(who);
  // `qov-server keys revoke` works on the same files from another process, with its own connections.
  ClientKeys command(home.path());
  // A second ClientKeys on the same home stands for the command-line process.
  ASSERT_TRUE(command.revoke(who->key_id));
  bool refused = false;
  // 6000 tries × 10 ms = 60 seconds; the server instance may keep answering for a while before it
  // sees the other process's revocation.
  for (int i = 0; i < 6000 && !refused; ++i) {  // up to a minute
    refused = !server.verify(key).has_value();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(refused);
  // A revocation in this process counts at once.
  write_proof_file(home.path(), kProof, unix_now());
  std::string second = server.request_key({{"name", "qov-cli"}}, kProof).body["key"].get<std::string>();
  auto who2 = server.verify(second);
  ASSERT_TRUE(who2);
  ASSERT_TRUE(server.revoke(who2->key_id));
  EXPECT_FALSE(server.verify(second));
}

TEST(ClientKeyRegistration, ADamagedDatabaseIsNamed) {
  TempHome home;
  std::filesystem::create_directories(home.path() / "keys");
  // 4096 bytes of 'x' where the database should be: the constructor must throw, and its message
  // must name the file's full path.
  std::ofstream(home.path() / "keys" / "clients.db") << std::string(4096, 'x');
  try {
    ClientKeys keys(home.path());
    FAIL() << "a damaged database was accepted";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find((home.path() / "keys" / "clients.db").string()), std::string::npos)
        << e.what();
  }
}

// Another user's program listening on the port the user's client was pointed at can relay the request: the
// user would approve the code their own client printed, and the key would go to that other user.
TEST(ClientKeyApproval, ARequestOfAnotherOrAnUnknownUserIsApprovedOnlyOnPurpose) {
  TempHome home;
  ClientKeys keys(home.path());
  const std::string stranger = "uid:" + std::to_string(::geteuid() + 1000);
  // Two peers are tried: another user's uid and an empty peer that the system could not name.
  for (const std::string& peer : {stranger, std::string()}) {
    auto o = keys.request_key({{"name", "qov-cli"}}, "", peer);
    ASSERT_EQ(o.status, 202);
    const std::string code = o.body["code"];
    ClientKeys::Request listed;
    for (const auto& r : keys.requests()) {
      if (r.code == code) listed = r;
    }
    EXPECT_EQ(listed.peer, peer);
    EXPECT_TRUE(listed.other_user);
    // describe_peer turns "" into "an unknown user" and "uid:N" into "uid N".
    EXPECT_EQ(ClientKeys::describe_peer(peer),
              peer.empty() ? "an unknown user" : "uid " + std::to_string(::geteuid() + 1000));

    std::string seen;
    // Without the other-user flag, approval is held back as OtherUser, the peer is reported
    // through seen, and the request stays pending.
    EXPECT_EQ(keys.decide(code, true, false, &seen), Decision::OtherUser);
    EXPECT_EQ(seen, peer);
    EXPECT_EQ(keys.poll(o.body["request_id"], {{"poll", o.body["poll"]}}).body["status"], "pending");
    ASSERT_EQ(keys.decide(code, true, /*other_user=*/true), Decision::Done);
    auto p = keys.poll(o.body["request_id"], {{"poll", o.body["poll"]}});
    EXPECT_EQ(p.body["status"], "approved");
    EXPECT_TRUE(keys.verify(p.body["key"].get<std::string>()).has_value());
  }
  // Refusing needs no such care.
  auto o = keys.request_key({{"name", "qov-cli"}}, "", stranger);
  // A denial by code needs no flag, even for another user's request.
  EXPECT_EQ(keys.decide(o.body["code"].get<std::string>(), false), Decision::Done);
}

TEST(ClientKeyApproval, DeniedRequestSaysSoAndGetsNoKey) {
  TempHome home;
  ClientKeys keys(home.path());
  auto o = keys.request_key({{"name", "qov-cli"}}, "");
  // decide also accepts the request id, here to deny it.
  ASSERT_EQ(keys.decide(o.body["request_id"].get<std::string>(), false), Decision::Done);
  auto p = keys.poll(o.body["request_id"], {{"poll", o.body["poll"]}});
  // A denied request reports status denied with an empty key, and no key is stored.
  EXPECT_EQ(p.body, (qov::Json{{"status", "denied"}, {"key", ""}}));
  EXPECT_TRUE(keys.keys().empty());
}

TEST(LaunchCodes, ServeOnceForTheKeyTheyWereIssuedTo) {
  TempHome home;
  ClientKeys keys(home.path());
  write_proof_file(home.path(), kProof, unix_now());
  auto issued = keys.request_key(qov::Json{{"name", "Qov web app"}}, kProof);
  ASSERT_EQ(issued.status, 200);
  auto who = keys.verify(issued.body["key"].get<std::string>());
  ASSERT_TRUE(who.has_value());

  std::string code = keys.issue_launch_code(*who);
  // Each issue gives a new code, even for the same key.
  EXPECT_NE(code, keys.issue_launch_code(*who));
  auto got = keys.redeem_launch_code(code);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->key_id, who->key_id);
  EXPECT_EQ(got->name, "Qov web app");
  // A code serves once, and a code that was never issued gives nothing.
  EXPECT_FALSE(keys.redeem_launch_code(code).has_value());
  EXPECT_FALSE(keys.redeem_launch_code("made-up").has_value());

  // A code of a key that is gone, or revoked since, opens nothing.
  EXPECT_FALSE(keys.redeem_launch_code(keys.issue_launch_code({"key_unknown", "Qov web app"})).has_value());
  // A code issued before its key was revoked gives nothing afterwards.
  std::string later = keys.issue_launch_code(*who);
  ASSERT_TRUE(keys.revoke(who->key_id));
  EXPECT_FALSE(keys.redeem_launch_code(later).has_value());
}

}  // namespace
