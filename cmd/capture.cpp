/*
 * Redirects descriptor 1 into a pipe and collects everything written to it on a reader thread
 * until finish is called. start makes the data pipe and a second "wake" pipe, keeps a duplicate of
 * the real descriptor 1, and points descriptor 1 at the data pipe's write end. The reader polls
 * both pipes and appends to buffer_. finish restores descriptor 1, wakes the reader, joins it and
 * hands back the buffer. The destructor calls finish while the thread still runs, so a capture is
 * never left in place.
 */
#include "cmd/capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace qov::cmd {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void read_available(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // end of stream, or nothing more for now
  }
}

}  // namespace

StdoutCapture::~StdoutCapture() {
  if (reader_.joinable()) finish();
}

qov::Status StdoutCapture::start() {
  int p[2];
  // Both pipes are made before descriptor 1 is touched, so a failure here leaves standard output
  // as it was.
  if (::pipe2(p, O_CLOEXEC) != 0) return qov::Error("pipe: could not create it");
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(p[0]);
    ::close(p[1]);
    return qov::Error("pipe: could not create it");
  }
  // Anything still buffered in stdio or std::cout belongs to the real output and is flushed before
  // descriptor 1 is swapped.
  std::fflush(stdout);
  std::cout.flush();
  // F_DUPFD_CLOEXEC with 3 gives the lowest free descriptor of 3 or more, so the saved copy never
  // takes 0 to 2 and is not passed to programs that are exec'd.
  saved_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(p[1], 1) < 0) {
    ::close(p[0]);
    ::close(p[1]);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
    close_fd(saved_);
    return qov::Error("pipe: could not redirect standard output");
  }
  ::close(p[1]);
  read_ = p[0];
  reader_ = std::thread([this] {
    pollfd fds[2] = {{read_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    char buf[16384];
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(read_, buf, sizeof buf);
        if (n > 0) {
          buffer_.append(buf, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // read gave 0, or an error other than EINTR.
        return;  // every writer closed the pipe
      }
      if (fds[1].revents) {
        // Our own writer is closed; take what is still in the pipe without waiting for other holders.
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
        read_available(read_, buffer_);
        return;
      }
    }
  });
  return {};
}

std::string StdoutCapture::finish() {
  // start never succeeded (or finish already ran): nothing to restore, only what the buffer holds.
  if (saved_ < 0) return std::move(buffer_);
  std::fflush(stdout);
  std::cout.flush();
  ::dup2(saved_, 1);  // closes our write end of the pipe
  close_fd(saved_);
  char one = 1;
  // The byte only wakes the poll in the reader; a failed write is ignored.
  ssize_t ignored = ::write(wake_[1], &one, 1);
  (void)ignored;
  if (reader_.joinable()) reader_.join();
  close_fd(read_);
  close_fd(wake_[0]);
  close_fd(wake_[1]);
  return std::move(buffer_);
}

}  // namespace qov::cmd
