// What the server installer and manager need of the computer: the runtime home, the running executable, Python
// discovery and running a short command with its output shown to the user.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace qov::server {

// The runtime home (QOV_HOME, else ~/.qov).
std::string RuntimeHome();

// The running program's path as the system reports it, made absolute; empty when the system reports none.
std::string ExecutablePath();

// The minor version in a "Python 3.<minor>..." text, or -1.
int pythonMinor(std::string_view text);

// Runs `<python> --version` and returns its output and error read together.
Result<std::string> pythonVersionOutput(const std::string& python);

// The Pythons findPython asks, in its order of preference, each path once.
std::vector<std::string> pythonCandidates();

// The first Python 3.10 or newer among python3.14 ... python3.10, python3, python (each looked up on the search
// path, then in /opt/homebrew/bin and /usr/local/bin), or empty. The candidates are asked one after another; the
// outcome is remembered in FoundPythonFile() and taken from there while the candidates asked (each file's identity)
// and the search path and version managers' settings are unchanged.
std::string findPython();

// <runtime home>/server/python.json: the Python findPython found last, and the files and settings it depends on.
std::string FoundPythonFile();

// Drops what findPython remembers, so that the next call searches again.
void ForgetFoundPython();

// The program to run for `python`, a Python findPython answered: the interpreter behind it as the search saw it run
// (a version manager's shim costs a shell script and its helpers at every start) while that file is unchanged, else
// `python` itself.
std::string PythonToRun(const std::string& python);

// Runs a command to its end in `cwd` (empty: the current folder), copying its output and error to `out`.
Status runTo(const std::vector<std::string>& argv, const std::string& cwd, std::ostream& out);

}  // namespace qov::server
