/*
 * Serves canned HTTP answers and scripted WebSocket sessions for tests through one State, which
 * the server's callbacks and the test thread share under a single mutex. Each request or upgrade
 * is journaled, then routed by best(). Each opened WebSocket plays its script on a thread of its
 * own, woken through one condition variable by client messages, by closes and by stop(). stop()
 * sets the flag, joins those threads, then stops the HTTP server.
 */
#include "tests/support/scripted_server.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/http_server.h"

namespace qov::testing {

// Named rather than anonymous: ScriptedServer::State holds them.
namespace scripted {

struct Route {
  std::string method;
  std::string path;
  std::function<Reply(const Recorded&)> handler;
};

struct WsRoute {
  std::string path;
  WsScript script;
};

}  // namespace scripted

namespace {

using scripted::Route;
using scripted::WsRoute;

bool path_matches(const std::string& pattern, const std::string& path, size_t* prefix_len) {
  if (!pattern.empty() && pattern.back() == '*') {
    std::string prefix = pattern.substr(0, pattern.size() - 1);
    if (path.compare(0, prefix.size(), prefix) == 0) {
      *prefix_len = prefix.size();
      return true;
    }
    return false;
  }
  if (pattern == path) {
    *prefix_len = std::string::npos;  // exact: best possible
    return true;
  }
  return false;
}

// The best match: exact first, then the longest prefix.
template <class T, class Pred>
const T* best(const std::vector<T>& items, const std::string& path, Pred accept) {
  const T* found = nullptr;
  size_t found_len = 0;
  for (const auto& item : items) {
    size_t len = 0;
    if (!accept(item) || !path_matches(item.path, path, &len)) continue;
    if (found == nullptr || len > found_len || (len == found_len)) {
      // Later registrations of an equal match win.
      found = &item;
      found_len = len;
    }
  }
  return found;
}

Recorded record(const host::http::Request& r) {
  Recorded rec;
  rec.method = r.method;
  rec.path = r.path;
  rec.query = r.query;
  rec.body = r.body;
  rec.headers = r.headers;
  return rec;
}

}  // namespace

struct ScriptedServer::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;
  std::vector<scripted::Route> routes;
  std::vector<scripted::WsRoute> ws_routes;
  std::vector<Recorded> journal;
  std::map<std::string, std::vector<std::string>> ws_received;
  std::map<uint64_t, size_t> ws_counts;
  std::vector<std::thread> script_threads;
  std::unique_ptr<host::http::Server> server;
  int port = 0;

  host::http::Response answer(const host::http::Request& r) {
    Recorded rec = record(r);
    // The handler is copied under the lock and called after the lock is released. A handler may
    // then call journal() or on() without deadlock, and a slow handler does not hold up other
    // requests.
    std::function<Reply(const Recorded&)> handler;
    {
      std::lock_guard lock(mu);
      journal.push_back(rec);
      if (const Route* route = best(routes, r.path, [&](const Route& x) {
            return x.method == "*" || x.method == r.method;
          })) {
        handler = route->handler;
      }
    }
    host::http::Response res;
    if (!handler) {
      res.status = 404;
      res.body = R"({"detail":"Not Found"})";
      return res;
    }
    Reply reply = handler(rec);
    res.status = reply.status;
    res.body = std::move(reply.body);
    res.headers = std::move(reply.headers);
    return res;
  }

  host::http::UpgradeResult upgrade(const host::http::Request& r) {
    WsScript script;
    {
      std::lock_guard lock(mu);
      journal.push_back(record(r));
      const WsRoute* route = best(ws_routes, r.path, [](const WsRoute&) { return true; });
      if (route == nullptr) return host::http::Response{404, R"({"detail":"Not Found"})", {}};
      // The script is copied, so later on_ws calls do not change a session that was already
      // accepted.
      script = route->script;
    }
    std::string path = r.path;
    host::http::WebSocketHandlers h;
    h.on_open = [this, script, path](const std::shared_ptr<host::http::WebSocket>& ws) {
      std::lock_guard lock(mu);
      // No new script thread starts once stop() has begun, so its join loop can finish.
      if (stopping) return;
      script_threads.emplace_back([this, script, ws] { play(script, ws); });
    };
    h.on_message = [this, path](const std::shared_ptr<host::http::WebSocket>& ws, const std::string& text) {
      std::lock_guard lock(mu);
      ws_received[path].push_back(text);
      // Counts are kept per connection id, so await_messages is met only by messages on this
      // socket. ws_received collects by path across connections.
      ws_counts[ws->id()]++;
      cv.notify_all();
    };
    // Wakes a script thread that is awaiting messages or holding, since the socket is no longer
    // open.
    h.on_close = [this](const std::shared_ptr<host::http::WebSocket>&) { cv.notify_all(); };
    return h;
  }

  void play(const WsScript& script, const std::shared_ptr<host::http::WebSocket>& ws) {
    std::unique_lock lock(mu);
    // Example: await_messages 2 waits for the client's second message on this socket, and 0 passes
    // at once. A closed socket or stop() also ends the wait.
    cv.wait(lock, [&] { return stopping || !ws->is_open() || ws_counts[ws->id()] >= script.await_messages; });
    for (const auto& m : script.messages) {
      if (script.gap.count() > 0) {
        // wait_for releases the lock during the gap, so client messages are still counted
        // meanwhile, and stop() cuts the gap short.
        cv.wait_for(lock, script.gap, [&] { return stopping; });
      }
      if (stopping) return;
      ws->send_text(m);
    }
    if (script.hold) cv.wait(lock, [&] { return stopping || !ws->is_open(); });
    if (stopping) return;
    // Released before the connection is ended, so on_message and other users of the mutex are not
    // held up meanwhile.
    lock.unlock();
    if (script.drop) {
      ws->drop();
    } else {
      ws->close(script.close_code ? std::optional<uint16_t>(static_cast<uint16_t>(*script.close_code))
                                  : std::nullopt);
    }
  }
};

// Callbacks capture the raw State pointer, and the destructor's stop() destroys the server before
// state_ goes.
ScriptedServer::ScriptedServer(int workers) : state_(std::make_shared<State>()) {
  State* s = state_.get();
  host::http::Handlers h;
  h.http = [s](const host::http::Request& r) { return s->answer(r); };
  h.upgrade = [s](const host::http::Request& r) { return s->upgrade(r); };
  host::http::ServerOptions options;
  options.io_threads = 1;
  options.worker_threads = workers;
  options.server_name = "qov-scripted";
  s->server = std::make_unique<host::http::Server>(std::move(h), options);
  s->port = s->server->listen("127.0.0.1", 0);
  s->server->start();
}

ScriptedServer::~ScriptedServer() { stop(); }

int ScriptedServer::port() const { return state_->port; }
std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
std::string ScriptedServer::ws_url() const { return "ws://127.0.0.1:" + std::to_string(state_->port); }

void ScriptedServer::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, [reply](const Recorded&) { return reply; });
}

void ScriptedServer::on(const std::string& method, const std::string& path,
                        std::function<Reply(const Recorded&)> handler) {
  std::lock_guard lock(state_->mu);
  state_->routes.push_back({method, path, std::move(handler)});
}

void ScriptedServer::on_ws(const std::string& path, WsScript script) {
  std::lock_guard lock(state_->mu);
  state_->ws_routes.push_back({path, std::move(script)});
}

std::vector<Recorded> ScriptedServer::journal() const {
  std::lock_guard lock(state_->mu);
  return state_->journal;
}

void ScriptedServer::clear_journal() {
  std::lock_guard lock(state_->mu);
  // Swapping with an empty vector also frees the journal's storage.
  std::vector<Recorded>().swap(state_->journal);
}

std::vector<Recorded> ScriptedServer::requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(state_->mu);
  std::vector<Recorded> out;
  for (const auto& r : state_->journal) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<std::string> ScriptedServer::ws_received(const std::string& path) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->ws_received.find(path);
  return it == state_->ws_received.end() ? std::vector<std::string>{} : it->second;
}

void ScriptedServer::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(state_->mu);
    // A second stop(), such as the destructor's after an explicit one, returns at once.
    if (state_->stopping && !state_->server) return;
    state_->stopping = true;
    state_->cv.notify_all();
  }
  // Script threads first: they only wait on the lock and the flag, so they end at once.
  for (;;) {
    {
      std::lock_guard lock(state_->mu);
      threads.swap(state_->script_threads);
    }
    // Threads are swapped out under the lock and joined without it, since each of them takes the
    // mutex. The loop ends once a swap finds none.
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
    threads.clear();
  }
  if (state_->server) {
    state_->server->stop();
    state_->server.reset();
  }
}

}  // namespace qov::testing
