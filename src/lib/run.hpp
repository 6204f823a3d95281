#pragma once
// The program's entry: assembles the application and hands control to the
// event loop. Does not return.

namespace app_lib {

[[noreturn]] void run(int argc, char** argv);

}  // namespace app_lib
