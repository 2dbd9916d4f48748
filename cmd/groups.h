// The command groups attached to the root. Each group file defines its function; cmd/root.cpp calls them in one
// list (kGroups). To add a group: declare its function here and add one line to that list.
#pragma once

namespace qov::cmd {

class Command;

void addVersionCommand(Command& root);     // cmd/version.cpp
void addTuiCommand(Command& root);         // cmd/tui.cpp
void addCompletionCommand(Command& root);  // cmd/completion.cpp
void addServerCommands(Command& root);     // cmd/server.cpp
void addUpdateCommands(Command& root);     // cmd/update.cpp

}  // namespace qov::cmd
