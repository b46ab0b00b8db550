#include "app.hpp"

int main(int argc, char** argv) { return kelvarin::run(argc, argv); }
