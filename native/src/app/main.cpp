/*
 * Hands every argument, the program name included, to auro::run and returns its exit code.
 */
#include <string>
#include <vector>

#include "app/run.h"

int main(int argc, char** argv) { return auro::run(std::vector<std::string>(argv, argv + argc)); }
