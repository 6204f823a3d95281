#pragma once
// The program's panic hook: every panic also becomes an error record in the
// log before the standard report is printed.

namespace app_lib {

// Takes the hook installed now and puts in its place one that logs
// "[panic] <message> at <file>:<line>" (error, target "app_lib") when logging
// is enabled, then calls the taken hook with the same information.
void install_panic_hook();

}  // namespace app_lib
