// Programs, handles, the environment and the process exit list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/platform/errors.h"
#include "support/platform/files.h"

namespace sys {

// Runs `program` (a path) with `args` as its arguments, each handed over as
// one argument (no shell, no splitting), and waits for it. The child
// inherits the environment and the standard handles. `exit_code` receives
// the program's exit code; a program killed by a signal reports 128 + the
// signal number. Returns the error number when it could not be started.
// With `output`, the program's standard output goes to that file instead.
ApiRet ExecPgm(const std::string& program, const std::vector<std::string>& args, std::uint32_t& exit_code,
               Handle output = kNoHandle);

// Makes `target` a duplicate of `source` (closing what `target` was).
ApiRet DupHandle(Handle source, Handle target);
// A new handle for what `source` refers to (to save a standard handle).
ApiRet DupNew(Handle source, Handle& copy);

// Looks for `name` in the directories of the environment variable `var`
// (':'-separated), not in the current directory first. `found` receives the
// full path of the first regular, executable file of that name: spelt
// exactly as asked in any of the directories, else, in a second round, the
// first case-ignoring match. ERROR_FILE_NOT_FOUND if none.
ApiRet SearchPath(const char* var, const std::string& name, std::string& found);

// The value of an environment variable; false when it is not set.
bool GetEnv(const char* name, std::string& value);

// True when a running process executes the file `path` (same device and
// inode). Scans every process: not for per-message checks.
bool FileBeingExecuted(const std::string& path);

// The full path of this program's executable.
std::string ExecutablePath();

// The exit list: procedures run by ExitProgram in ascending order (ties in
// order of registration).
using ExitProc = void (*)();
void AddExitProc(ExitProc proc, unsigned order);
// Runs the exit list and empties it, as ExitProgram does, and returns: for
// harnesses that end a run of the program without ending the process.
void RunExitProcs();
[[noreturn]] void ExitProgram(int code);

}  // namespace sys
