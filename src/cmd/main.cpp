#include <string>
#include <vector>

#include "cmd/entry_point.h"

int main(int argc, char** argv) {
  return vrk::cmd::entryPoint(std::vector<std::string>(argv + 1, argv + argc));
}
