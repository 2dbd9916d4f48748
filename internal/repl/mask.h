// Masking of private things in what the chat shows, and the plain progress words of a running agent.
//
// `Mask` rewrites a text from the server before it is printed or handed to a script: keys, e-mail addresses, the
// server's work folders, project folders, local paths, the home folder, this computer's name and the user's own
// names become plain words. `Friendly` turns one tool step (its tool name and text) into a short phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/py/re.h"

namespace qov::repl {

// The masking rules of one computer and user. Made by NewMasker; its patterns are compiled once, there.
struct Masker {
  std::string home;                       // the home folder without trailing slashes or backslashes; may be empty
  std::vector<py::re::Pattern> names;     // one per personal name: the name as a whole word, any case
  std::vector<std::string> hosts;         // host names of this computer
  py::re::Pattern projQ;                  // a project folder in the user's projects folder, in double quotes,
  py::re::Pattern projQ1;                 // in single quotes,
  py::re::Pattern projRoot;               // and bare

  // The text with this computer's private things replaced by plain words (see mask.cpp for the order).
  std::string Mask(std::string_view text) const;

  // Compiled with the fields above: the home folder as a whole path name, each host name as a whole word.
  std::optional<py::re::Pattern> homePattern;  // none when the home folder is unknown
  std::vector<py::re::Pattern> hostPatterns;
};

// The rules for this home folder, personal names and host names. Empty names and repeats (in any case) are
// skipped, as are empty host names and "localhost".
Masker NewMasker(std::string_view home, const std::vector<std::string>& names,
                 const std::vector<std::string>& hosts);

// The personal names of an account: the login name (its part after the last backslash), then every word of the
// full name (the account's comment field up to its first comma) longer than two characters.
std::vector<std::string> personalNames(std::string_view login, std::string_view fullName);

// The masker of this computer and user: the home folder, the login name and the longer words of the full name,
// the host name without ".local".
Masker thisComputer();

// The text through the masker of this computer, made on the first call and kept for the life of the process.
std::string Mask(std::string_view text);

// Package-wide patterns, compiled once on first use.
const py::re::Pattern& keyPattern();        // API keys and tokens of the common services, bearer values
const py::re::Pattern& emailPattern();      // e-mail addresses
const py::re::Pattern& workspacePattern();  // the server's work folders (assistant workspaces, deploy stage)
const py::re::Pattern& filePattern();       // local paths
const py::re::Pattern& usersPattern();      // "/Users" alone

// A short progress phrase for an event of this type, or a tool step of this tool name with this text.
std::string Friendly(std::string_view type, std::string_view tool, std::string_view text);

}  // namespace qov::repl
