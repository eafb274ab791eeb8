// The process entry of the program.
#include "lib/run.h"

int main(int argc, char** argv) {
  orvane::lib::run({argv, static_cast<std::size_t>(argc)});
}
