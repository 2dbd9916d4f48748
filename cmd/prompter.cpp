/*
 * Reads the chat's input and writes its output, in two ways. PipePrompter keeps its own read
 * buffer across calls, so bytes after one line wait for the next call, and once the descriptor
 * ends eof_ stays set. TTYPrompter wraps a libedit editor that is loaded through dlopen on first
 * use. A small Editor record, which libedit callbacks reach through EL_CLIENTDATA, carries the
 * prompt text, the Ctrl+C flag and the output stream between ReadLine and the key handlers. Each
 * terminal read puts the terminal in raw mode through RawMode and restores it when the read
 * returns.
 */
#include "cmd/prompter.h"

#include <dlfcn.h>
#include <histedit.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "internal/repl/commands.h"
#include "lib/go/text.h"

namespace qov::cmd {

// ---- output ------------------------------------------------------------------------------------------------------

void FileOutput::write(std::string_view text) {
  // The lock keeps one text whole when the chat and its interrupt watcher write at the same time,
  // and the flush makes the text appear at once.
  std::lock_guard<std::mutex> lock(mu_);
  go::WriteAll(f_, text);
  std::fflush(f_);
}

void StringOutput::write(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  buf_ += text;
}

std::string StringOutput::text() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

// Both kinds of end carry an EndOfInput payload; interrupted changes only the message and the
// flag, so callers can tell Ctrl+C from end of file.
Error endOfInput(bool interrupted) {
  EndOfInput p;
  p.interrupted = interrupted;
  return Error(interrupted ? "interrupted" : "EOF").with_payload(p);
}

bool isEndOfInput(const Error& err) { return err.find<EndOfInput>() != nullptr; }

// ---- pipe ----------------------------------------------------------------------------------------------------------

Result<std::string> PipePrompter::ReadLine(std::string_view prompt) { return read(prompt, false); }
Result<std::string> PipePrompter::ReadSecret(std::string_view prompt) { return read(prompt, true); }

// Takes buffered bytes up to and including a newline and refills the buffer when it runs dry. With
// "ab\ncd" in the buffer, the first call returns "ab" and leaves start_ at 3. The next call takes
// "cd", finds the descriptor at its end, sets eof_ and returns "cd". A third call returns the
// end-of-input error.
Result<std::string> PipePrompter::read(std::string_view prompt, bool secret) {
  out_.write(prompt);
  std::string line;
  bool complete = false;
  std::optional<Error> failure;
  while (!complete) {
    if (start_ < end_) {
      const char* from = buf_ + start_;
      const void* nl = std::memchr(from, '\n', end_ - start_);
      size_t take = nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - from) + 1 : end_ - start_;
      line.append(from, take);
      start_ += take;
      complete = nl != nullptr;
      continue;
    }
    if (eof_) break;
    // An interrupted read is retried. Zero bytes or an error ends the input for good through eof_,
    // so no later call reads the descriptor again.
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      if (n < 0) failure = Error(std::string("read standard input: ") + std::strerror(errno));
      break;
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
  }
  // Only an empty result with no newline counts as the end, and then a read error is returned in
  // place of end of input. A bare "\n" is complete and comes back as an empty line.
  if (line.empty() && !complete) return failure ? *failure : endOfInput();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  out_.write((secret ? std::string("(hidden)") : line) + "\n");
  return line;
}

// ---- terminal ------------------------------------------------------------------------------------------------------

struct TTYPrompter::Editor {
  EditLine* el = nullptr;
  History* hist = nullptr;
  std::string prompt;
  bool interrupted = false;
  std::FILE* out = nullptr;
};

namespace {

// libedit (with the terminal libraries it pulls in) is loaded when a line is first edited, not when qov starts:
// most runs of qov never open the chat's editor.
struct LineEditorLib {
  decltype(&::el_init) init;
  decltype(&::el_end) end;
  decltype(&::el_set) set;
  decltype(&::el_get) get;
  decltype(&::el_gets) gets;
  decltype(&::el_line) line;
  decltype(&::el_insertstr) insertstr;
  decltype(&::el_deletestr) deletestr;
  decltype(&::history_init) history_init;
  decltype(&::history_end) history_end;
  decltype(&::history) history;
};

// Loads libedit once, on first use, through a function-local static. A missing library or symbol
// prints a message and ends the process with status 127 through _Exit, which skips exit handlers.
const LineEditorLib& line_editor() {
  static const LineEditorLib lib = [] {
    void* handle = ::dlopen("libedit.so.2", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "libedit.so.2 cannot be loaded: %s\n", ::dlerror());
      std::_Exit(127);
    }
    auto find = [&](auto& fn, const char* name) {
      void* p = ::dlsym(handle, name);
      if (p == nullptr) {
        std::fprintf(stderr, "%s cannot be found in libedit: %s\n", name, ::dlerror());
        std::_Exit(127);
      }
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    LineEditorLib l{};
    find(l.init, "el_init");
    find(l.end, "el_end");
    find(l.set, "el_set");
    find(l.get, "el_get");
    find(l.gets, "el_gets");
    find(l.line, "el_line");
    find(l.insertstr, "el_insertstr");
    find(l.deletestr, "el_deletestr");
    find(l.history_init, "history_init");
    find(l.history_end, "history_end");
    find(l.history, "history");
    return l;
  }();
  return lib;
}

char* promptOf(EditLine* el) {
  void* data = nullptr;
  line_editor().get(el, EL_CLIENTDATA, &data);
  return const_cast<char*>(static_cast<TTYPrompter::Editor*>(data)->prompt.c_str());
}

// Ctrl+C handler: returning CC_EOF ends el_gets the same way end of file does, and the flag set
// first is what lets ReadLine tell the two apart.
unsigned char interruptKey(EditLine* el, int) {
  void* data = nullptr;
  line_editor().get(el, EL_CLIENTDATA, &data);
  static_cast<TTYPrompter::Editor*>(data)->interrupted = true;
  return CC_EOF;
}

unsigned char completeKey(EditLine* el, int) {
  const LineInfo* li = line_editor().line(el);
  // The cursor is a byte offset, but el_deletestr counts characters, hence the RuneCount. With the
  // cursor after "/é" (3 bytes, 2 characters), two characters are deleted. Text after the cursor
  // is kept as it is.
  std::string line(li->buffer, static_cast<size_t>(li->lastchar - li->buffer));
  size_t cursor = static_cast<size_t>(li->cursor - li->buffer);
  auto edit = repl::TabComplete(line, cursor);
  if (edit) {
    line_editor().deletestr(el, static_cast<int>(go::RuneCount(line.substr(0, cursor))));
    line_editor().insertstr(el, edit->Line.substr(0, edit->Cursor).c_str());
    return CC_REFRESH;
  }
  // Several ways on: list them under the line.
  std::vector<std::string> options = repl::Complete(line.substr(0, cursor));
  // With one option or none, the line stays as it is and the editor is told the key failed.
  if (options.size() < 2) return CC_ERROR;
  void* data = nullptr;
  line_editor().get(el, EL_CLIENTDATA, &data);
  std::FILE* out = static_cast<TTYPrompter::Editor*>(data)->out;
  std::string list = "\r\n";
  for (const auto& o : options) list += o + "  ";
  list += "\r\n";
  go::WriteAll(out, list);
  return CC_REDISPLAY;
}

// The terminal without line buffering, echo and signal keys, for the time of one read.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {}
  ~RawMode() {
    if (on_) ::tcsetattr(fd_, TCSADRAIN, &saved_);
  }
  Status enter() {
    if (::tcgetattr(fd_, &saved_) != 0) return Error(std::string("terminal: ") + std::strerror(errno));
    termios raw = saved_;
    // Without ISIG, Ctrl+C arrives as a byte instead of a signal. Without ICRNL, Enter arrives as
    // "\r" instead of "\n". The readers below handle both.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSADRAIN, &raw) != 0) return Error(std::string("terminal: ") + std::strerror(errno));
    on_ = true;
    return {};
  }

 private:
  int fd_;
  termios saved_{};
  bool on_ = false;
};

}  // namespace

TTYPrompter::TTYPrompter(int in, std::FILE* out) : fd_(in), out_(out), ed_(std::make_unique<Editor>()) {
  ed_->out = out;
  // The editor gets its own FILE on a duplicate of the descriptor, so closing that FILE in the
  // destructor leaves fd_ open for ReadSecret and for the caller.
  std::FILE* fin = ::fdopen(::dup(in), "r");
  ed_->el = line_editor().init("qov", fin, out, stderr);
  ed_->hist = line_editor().history_init();
  HistEvent ev;
  line_editor().history(ed_->hist, &ev, H_SETSIZE, 500);
  line_editor().history(ed_->hist, &ev, H_SETUNIQUE, 1);
  // The Editor is registered before any handler can run, because promptOf, interruptKey and
  // completeKey all look it up as client data.
  line_editor().set(ed_->el, EL_CLIENTDATA, ed_.get());
  line_editor().set(ed_->el, EL_EDITOR, "emacs");
  line_editor().set(ed_->el, EL_SIGNAL, 1);
  line_editor().set(ed_->el, EL_PROMPT, promptOf);
  line_editor().set(ed_->el, EL_HIST, line_editor().history, ed_->hist);
  line_editor().set(ed_->el, EL_SETTY, "-d", "-isig", nullptr);
  line_editor().set(ed_->el, EL_ADDFN, "qov-complete", "Complete a slash command", completeKey);
  line_editor().set(ed_->el, EL_ADDFN, "qov-interrupt", "End the input", interruptKey);
  line_editor().set(ed_->el, EL_BIND, "^I", "qov-complete", nullptr);
}

TTYPrompter::~TTYPrompter() {
  if (ed_->el != nullptr) {
    std::FILE* fin = nullptr;
    // The input stream is fetched before el_end and closed only after it.
    line_editor().get(ed_->el, EL_GETFP, 0, &fin);
    line_editor().end(ed_->el);
    if (fin != nullptr) std::fclose(fin);
  }
  if (ed_->hist != nullptr) line_editor().history_end(ed_->hist);
}

Result<std::string> TTYPrompter::ReadLine(std::string_view prompt) {
  RawMode raw(fd_);
  if (Status s = raw.enter(); !s) return s.error();
  ed_->prompt = std::string(prompt);
  ed_->interrupted = false;
  // Bound before each read: the editor binds the terminal's own keys again when their settings change.
  line_editor().set(ed_->el, EL_BIND, "^C", "qov-interrupt", nullptr);
  int count = 0;
  const char* got = line_editor().gets(ed_->el, &count);
  // This is checked before the result, because the Ctrl+C handler makes el_gets end as it does at
  // end of file.
  if (ed_->interrupted) {
    go::WriteAll(out_, "\n");
    return endOfInput(true);
  }
  // A negative count is a read error. Otherwise an empty read is end of input, written after a
  // newline so that later output starts on a fresh line.
  if (got == nullptr || count <= 0) {
    if (count < 0) return Error(std::string("read line: ") + std::strerror(errno));
    go::WriteAll(out_, "\n");
    return endOfInput();
  }
  std::string line(got, static_cast<size_t>(count));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Blank lines are returned but not kept in history.
  if (!go::TrimSpace(line).empty()) {
    HistEvent ev;
    line_editor().history(ed_->hist, &ev, H_ENTER, line.c_str());
  }
  return line;
}

// Reads one byte at a time in raw mode, so nothing is echoed. Enter returns what was typed and
// Ctrl+C (byte 0x03) is an interrupt. Ctrl+D (0x04) ends only an empty entry and is ignored
// otherwise. Ctrl+U (0x15) clears everything typed, and every other byte is kept.
Result<std::string> TTYPrompter::ReadSecret(std::string_view prompt) {
  RawMode raw(fd_);
  if (Status s = raw.enter(); !s) return s.error();
  go::WriteAll(out_, prompt);
  std::fflush(out_);
  std::string value;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At the end of the descriptor a partly typed secret is still returned; only an empty one
    // counts as end of input.
    if (n <= 0) {
      go::WriteAll(out_, "\r\n");
      if (value.empty()) return endOfInput();
      return value;
    }
    if (c == '\r' || c == '\n') break;
    if (c == 0x03) {
      go::WriteAll(out_, "\r\n");
      return endOfInput(true);
    }
    if (c == 0x04) {
      if (value.empty()) {
        go::WriteAll(out_, "\r\n");
        return endOfInput();
      }
      continue;
    }
    if (c == 0x7f || c == 0x08) {
      // One character back: drop the continuation bytes of a UTF-8 sequence with its lead byte.
      while (!value.empty() && (static_cast<unsigned char>(value.back()) & 0xC0) == 0x80) value.pop_back();
      if (!value.empty()) value.pop_back();
      continue;
    }
    if (c == 0x15) {
      value.clear();
      continue;
    }
    value += c;
  }
  go::WriteAll(out_, "\r\n");
  std::fflush(out_);
  return value;
}

std::unique_ptr<Prompter> newPrompter(Output& out) {
  // Standard input and output must both be terminals. If either is redirected, the pipe prompter
  // reads standard input and echoes into out. The terminal prompter draws on stdout itself and
  // never uses out.
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
    return std::make_unique<TTYPrompter>(STDIN_FILENO, stdout);
  }
  return std::make_unique<PipePrompter>(STDIN_FILENO, out);
}

}  // namespace qov::cmd
