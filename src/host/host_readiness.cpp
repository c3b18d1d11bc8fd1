/*
 * Looks for whatever would keep the copies from starting and returns the first obstacle as an
 * error. With sudo the checks build on each other: sudo on PATH, sudo without a password, then
 * each program; without sudo, only PATH is searched.
 */
#include "host/host_readiness.h"

#include <unistd.h>

#include "host/interrupt_guard.h"
#include "host/program_path.h"

namespace vrk::host {
namespace {

Status missingOnPath(const std::string& program) {
  return fail("cannot run the copies: " + program + " not found on PATH");
}

// The runner's error when an interruption caused it: the check then says
// nothing about the host.
Status failedWith(InterruptGuard& guard, const Error& error, std::string text) {
  if (guard.interruption() != 0) return std::unexpected(error);
  return fail(std::move(text));
}

Status sudoWithoutPassword(CommandRunner& runner) {
  auto ran = runner.capture({"sudo", "-n", "true"});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Status checkSudo(const std::vector<std::string>& programs, CommandRunner& runner, Terminal terminal) {
  if (programPath("sudo").empty()) {
    return fail(
        "cannot run the copies: sudo not found on PATH (the copies run through sudo unless the tool runs as "
        "root)");
  }
  // Made before the first sudo, so that a signal during a later command is still known when
  // failedWith chooses the error.
  InterruptGuard guard;
  Status ready = sudoWithoutPassword(runner);
  if (!ready && terminal == Terminal::answers && guard.interruption() == 0) {
    // The prompt needs the terminal's foreground, which a captured command in its own process
    // group lacks.
    ready = runner.interact({"sudo", "-v"});
    // A successful "sudo -v" alone is not enough: the copies use -n, so that form must be seen to
    // work.
    if (ready) ready = sudoWithoutPassword(runner);
  }
  if (!ready) {
    return failedWith(guard, ready.error(),
                      "sudo cannot run the copies without a password: allow them without one (NOPASSWD in "
                      "sudoers) or run \"sudo -v\" in this terminal first");
  }
  // sudo looks programs up by its own rules, so the tool's PATH is not consulted here.
  for (const auto& program : programs) {
    auto found = runner.capture({"sudo", "-n", "-l", program});
    if (!found) {
      return failedWith(guard, found.error(),
                        "cannot run the copies: " + program + " not found or not allowed through sudo (" +
                            found.error().message() + ")");
    }
  }
  return {};
}

}  // namespace

Terminal terminalOfThisProcess() {
  if (::isatty(STDIN_FILENO) == 0) return Terminal::absent;
  // tcgetpgrp gives -1 on failure, which equals no process group, so the answer is then absent.
  return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp() ? Terminal::answers : Terminal::absent;
}

Status checkHostReady(Elevation elevation, const std::vector<std::string>& programs, CommandRunner& runner,
                      Terminal terminal) {
  if (elevation == Elevation::sudo) return checkSudo(programs, runner, terminal);
  return checkOnPath(programs);
}

Status checkHostReady(Elevation elevation, const std::vector<std::string>& programs, CommandRunner& runner) {
  return checkHostReady(elevation, programs, runner, terminalOfThisProcess());
}

Status checkOnPath(const std::vector<std::string>& programs) {
  for (const auto& program : programs) {
    if (programPath(program).empty()) return missingOnPath(program);
  }
  return {};
}

}  // namespace vrk::host
