// The program's entry point: the host runs and its status becomes the exit status.
#include <cstdlib>

#include "ymain.h"

int main(int argc, char** argv) { exit(main_run(argc, argv)); }
