#include "app/main.h"

int main(int argc, char** argv) { return sonavel::main(argc, argv); }
