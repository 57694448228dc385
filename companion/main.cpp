/*
 * Passes the arguments after the program name to RunCompanion and returns its status.
 */
#include <string>
#include <vector>

#include "companion/startup.h"

int main(int argc, char** argv) {
  return nuvra::RunCompanion(std::vector<std::string>(argv + 1, argv + argc));
}
