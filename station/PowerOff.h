#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace station {

// Powers the device off: the given command (run through /bin/sh -c) when there is one, otherwise
// the system's "shutdown -P now" (from PATH, else /sbin/shutdown). Prints one line on standard
// error when the command cannot be run. Returns the command's status.
int PowerOff(const std::optional<std::string>& command);

// A power-off command that is set but blank would make a client's APPLICATION_STOP silently do
// nothing, and treating it as unset would power off a device whose integrator meant it to stay on:
// the station refuses to start with it. False after printing one line on err.
bool PowerOffCommandUsable(const std::optional<std::string>& command, std::ostream& err);

}  // namespace station
