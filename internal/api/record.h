// Call recording: in JSON mode every call that the program makes to the local server is listed, with the bytes
// of its answer that the program read, so the envelope can report them and take its result from the last one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http.h"

namespace qov::api {

class Call {
 public:
  Call(std::string method, std::string path, int status)
      : Method(std::move(method)), Path(std::move(path)), Status(status) {}

  const std::string Method;
  const std::string Path;  // the request URI: path and query, without scheme and host
  const int Status;

  // The bytes of the answer body that the program has read so far.
  std::string Body() const;
  void append(std::string_view bytes);

 private:
  std::string body_;
};

// Switches recording on and empties the list. It stays on for the rest of the process.
void StartRecording();
bool Recording();

// Lists the call when recording is on: the call appears at once, and its body fills as the caller reads the
// answer (the answer gets an observer for that). Called by the shared transport for answers of the local server.
void record(const http::Request& request, http::Response& response);

// The recorded calls in the order their answers arrived (the calls themselves are shared).
std::vector<std::shared_ptr<Call>> Calls();

}  // namespace qov::api
