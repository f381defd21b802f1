#pragma once

#include <iosfwd>

namespace core {

// Powers the device off: the command in DIMCORE_POWEROFF_COMMAND (run through /bin/sh -c) when that
// variable is set, otherwise the system's "shutdown -P now" (from PATH, else /sbin/shutdown).
// Prints one line on standard error when the command cannot be run. Returns the command's status.
int PowerOff();

// A DIMCORE_POWEROFF_COMMAND that is set but blank would make a client's APPLICATION_STOP silently
// do nothing, and treating it as unset would power off a device whose integrator meant it to stay
// on: the station refuses to start with it. False after printing one line on err.
bool PowerOffCommandUsable(std::ostream& err);

}  // namespace core
