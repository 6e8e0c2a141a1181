// main.cpp - tarniv: preliminary orbits for every object of an observation stream.
#include "program.hpp"

int main(int argc, char** argv) { return tarniv::tarniv_main(argc, argv); }
