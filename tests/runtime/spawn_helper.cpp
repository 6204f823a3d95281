// Starts a long sleep as its own child, prints the child's pid and leaves at
// once without cleaning up: the child must then die with it, unless the
// helper is given "--outlive", which asks for a child that outlives it.
#include "runtime/process.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool outlive = argc > 1 && std::strcmp(argv[1], "--outlive") == 0;
  nk::rt::Child child = nk::rt::spawn({.argv = {"sleep", "5"}, .outlive_parent = outlive});
  std::printf("%d\n", static_cast<int>(child.pid()));
  std::fflush(stdout);
  _exit(0);
}
