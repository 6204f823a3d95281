// Starts a long sleep as its own child, prints the child's pid and leaves at
// once without cleaning up: the child must then die with it.
#include "runtime/process.hpp"

#include <unistd.h>

#include <cstdio>

int main() {
  nk::rt::Child child = nk::rt::spawn({.argv = {"sleep", "5"}});
  std::printf("%d\n", static_cast<int>(child.pid()));
  std::fflush(stdout);
  _exit(0);
}
