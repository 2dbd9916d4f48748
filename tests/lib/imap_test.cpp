// The IMAP client against a scripted server on 127.0.0.1: literals inside answers, a server that stops answering,
// and LOGIN refused in the clear to a server that offers no STARTTLS (allowed only to loopback).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "lib/imap.h"

namespace {

// One connection served by `serve(fd)` on its own thread; the socket closes when the object goes.
class OneShotServer {
 public:
  explicit OneShotServer(std::function<void(int)> serve) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  ~OneShotServer() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

void put(int fd, const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// The next line the client sent (without CRLF); "" when it closed.
std::string line_from(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

qov::imap::Endpoint plain(int port, std::chrono::milliseconds wait = std::chrono::seconds(30)) {
  return {"127.0.0.1", port, false, wait};
}

TEST(ImapClient, LiteralsAreReadWholeWhateverTheyHold) {
  const std::string message = "Subject: x\r\n\r\n) Q2 OK not the end\r\n* 9 EXISTS\r\n{5}\r\n";
  std::string sent_login;
  OneShotServer server([&](int fd) {
    put(fd, "* OK [CAPABILITY IMAP4rev1] ready\r\n");
    sent_login = line_from(fd);
    put(fd, "Q1 OK logged in\r\n");
    line_from(fd);
    put(fd, "* 1 FETCH (UID 7 BODY[] {" + std::to_string(message.size()) + "}\r\n" + message + ")\r\n");
    put(fd, "Q2 OK done\r\n");
  });
  qov::imap::Client client(plain(server.port()));
  EXPECT_FALSE(client.encrypted());
  client.login("me", "p\"w");
  EXPECT_EQ(sent_login, R"(Q1 LOGIN "me" "p\"w")");
  const auto reply = client.command("UID FETCH 7 (BODY.PEEK[])");
  EXPECT_EQ(reply.outcome, qov::imap::Outcome::ok);
  EXPECT_EQ(reply.text, "done");
  const auto fetched = qov::imap::untagged_named(reply, "FETCH");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]->literals, std::vector<std::string>{message});
  EXPECT_EQ(qov::imap::untagged_number(*fetched[0]), "1");
}

TEST(ImapClient, AServerThatStopsAnsweringTimesOut) {
  OneShotServer server([](int fd) {
    put(fd, "* OK [CAPABILITY IMAP4rev1] ready\r\n");
    line_from(fd);  // reads the command, answers nothing, holds the connection until the client goes
    line_from(fd);
  });
  qov::imap::Client client(plain(server.port(), std::chrono::milliseconds(300)));
  try {
    client.command("NOOP");
    FAIL() << "no time-out";
  } catch (const qov::imap::Failure& e) {
    EXPECT_STREQ(e.type(), "TimeoutError");
  }
}

TEST(ImapClient, NoStartTlsMeansNoPasswordInTheClearExceptToLoopback) {
  std::string got;
  OneShotServer server([&](int fd) {
    put(fd, "* OK no capability code\r\n");
    EXPECT_EQ(line_from(fd), "Q1 CAPABILITY");
    put(fd, "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nQ1 OK\r\n");
    got = line_from(fd);
    put(fd, "Q2 NO [AUTHENTICATIONFAILED] nope\r\n");
  });
  qov::imap::Client client(plain(server.port()));
  // 127.0.0.1 is loopback: LOGIN goes, and the refusal carries the server's text.
  try {
    client.login("me", "pw");
    FAIL() << "LOGIN was not refused";
  } catch (const qov::imap::Failure& e) {
    EXPECT_STREQ(e.type(), "IMAPError");
    EXPECT_STREQ(e.what(), "[AUTHENTICATIONFAILED] nope");
  }
  EXPECT_EQ(got, R"(Q2 LOGIN "me" "pw")");
}

}  // namespace
