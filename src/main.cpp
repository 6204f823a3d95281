/*
 * Hands the command line to app_lib::run; if that returns, the exit status is 0.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { app_lib::run(argc, argv); }
