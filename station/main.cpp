// The station's entry point.
#include "station/Main.h"

int main(int argc, char** argv) { return station::Main(argc, argv); }
