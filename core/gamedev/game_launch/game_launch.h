// core.gamedev.game_launch — runs the Godot engine on a game project: to its end with both outputs captured (an
// import, an autopilot run), or in a window of its own that runs on by itself (the player).
//
// "godot" is found through QOV_GODOT_BIN, else as godot4 or godot on PATH. Runs to the end are this server's own:
// the engine leads a process group of its own, the environment is scrubbed of the user's keys, a time-out ends
// the whole group, and when the server stops every run still going is ended with its group.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
}

namespace core::gamedev::game_launch {

// What a run is for.
inline const std::string CHECK = "check";    // an import or a check: the result is rarely read
inline const std::string TEST = "test";      // an autopilot run whose outputs are read
inline const std::string PLAYER = "player";  // a window for the user to play in

// subprocess.TimeoutExpired: "Command '[...]' timed out after 300 seconds".
class TimeoutExpired : public py::Exception {
 public:
  using py::Exception::Exception;
  const char* type() const noexcept override { return "TimeoutExpired"; }
};

// The engine's program: FileNotFoundError when neither the setting nor PATH gives one.
std::string engine();

// Runs the engine to its end. `args` begins with "godot" (ValueError otherwise); `purpose` is CHECK or TEST.
// `timeout` in seconds (null or not above 0: none). Returns {`args`, `returncode`, `stdout`, `stderr`}: the outputs
// are texts (invalid UTF-8 replaced) when captured, else null; each keeps at most the first and last 2 MiB.
// Raises TimeoutExpired after ending the engine's group, FileNotFoundError when there is no engine,
// RuntimeError when the server is stopping.
qov::Json run(const std::vector<std::string>& args, const std::string& purpose, bool capture_output = true,
              std::optional<double> timeout = std::nullopt, bool text = false);

// Starts the engine in a window (`purpose` PLAYER) and returns at once: {`pid`, `args`}. Its outputs go to the null
// device (`stdout`, `stderr`: "devnull", the only value taken). The process runs on after this server.
qov::Json popen(const std::vector<std::string>& args, const std::string& purpose, const std::string& stdout_ = "devnull",
                const std::string& stderr_ = "devnull");

// Ends every run still going, each with its process group, and refuses runs from now on (the server stops).
void end_all();

sdk::Module module();

}  // namespace core::gamedev::game_launch
