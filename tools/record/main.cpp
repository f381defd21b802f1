// dimcore-record: records the connected camera as the station streams it (see Record.h).
#include <iostream>

#include "tools/record/Record.h"

int main(int argc, char** argv) {
  int status = 0;
  const auto options = dimrecord::ParseArguments(argc, argv, std::cout, std::cerr, &status);
  if (!options) return status;
  try {
    return dimrecord::Record(*options, rs2::context(), std::cout, std::cerr);
  } catch (const rs2::error& e) {
    std::cerr << std::string("dimcore-record: the camera library cannot start: ") + e.what() + "\n";
    return 1;
  }
}
