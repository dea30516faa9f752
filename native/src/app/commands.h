// The application's IPC commands: each name with its arguments, read in the
// listed order (the first that cannot be read is the answer, and the body
// does not run), and its body. Commands whose body belongs to a module that
// is not connected (an empty member of Services) are left out, so the page
// gets the shell's unknown-command answer instead of a silent no-op.
#pragma once

#include <string>
#include <string_view>

#include "app/app.h"
#include "shell/command_table.h"

namespace auro {

// Adds the commands to `table`; the bodies reach the application through
// `app`, which must outlive the table's use.
void register_commands(shell::CommandTable& table, App& app);

}  // namespace auro
