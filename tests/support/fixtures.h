// Fixtures made at test time, once for all build trees, safe when test processes run side by side.
// Any thread; blocks while another process makes the same fixture.
#pragma once

#include <string>

namespace mxtest {

// The folder that holds generated fixtures (created on demand).
std::string FixtureDir();

// Returns the path of fixture `name` under FixtureDir(). When it does not exist yet, runs
// `command` through /bin/sh with $OUT set to a temporary path next to it, then renames
// $OUT to the final name. Returns "" when the command fails (its output is kept in
// FixtureDir()/name.log).
std::string MakeFixture(const std::string& name, const std::string& command);

// Runs a shell command, returns its exit status (-1 when it could not run).
int RunShell(const std::string& command);

// Runs a shell command and returns what it printed on standard output.
std::string ShellOutput(const std::string& command);

}  // namespace mxtest
