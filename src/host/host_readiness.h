// Whether the host can run the copies, checked before a run changes
// anything in the cluster: a program missing half-way would leave claims
// wiped and MongoDB stopped.
#pragma once

#include <string>
#include <vector>

#include "host/command_runner.h"
#include "host/privilege.h"

namespace vrk::host {

// Whether the operator can answer a prompt: the tool's standard input is a
// terminal and the tool's process group is that terminal's foreground.
enum class Terminal { answers, absent };

Terminal terminalOfThisProcess();

// Success when every program can run as the copies run it:
// - Elevation::none: each program found on PATH as posix_spawnp finds it
//   (see programPath); else "cannot run the copies: NAME not found on PATH";
// - Elevation::sudo: sudo found on PATH (else "cannot run the copies: sudo
//   not found on PATH (the copies run through sudo unless the tool runs as
//   root)"); sudo running without a password (`sudo -n true`), after one
//   `sudo -v` in the foreground when terminal answers (else "sudo cannot run
//   the copies without a password: allow them without one (NOPASSWD in
//   sudoers) or run "sudo -v" in this terminal first"); then each program
//   found and allowed as sudo runs it (`sudo -n -l NAME`; else "cannot run
//   the copies: NAME not found or not allowed through sudo (ERROR)", sudo's
//   own message being on standard error already).
// Only `sudo -v` may wait for the operator: every other sudo has -n. An
// interruption of a command of the check is returned as the runner gave it.
Status checkHostReady(Elevation elevation, const std::vector<std::string>& programs, CommandRunner& runner,
                      Terminal terminal);

// checkHostReady with this process's terminal.
Status checkHostReady(Elevation elevation, const std::vector<std::string>& programs, CommandRunner& runner);

// Success when each program is found on this process's PATH, for programs
// that run as the operator; else "cannot run the copies: NAME not found on
// PATH".
Status checkOnPath(const std::vector<std::string>& programs);

}  // namespace vrk::host
