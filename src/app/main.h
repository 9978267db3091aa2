#pragma once

namespace sonavel {

// The program's entry point: parses the command line and runs; returns the exit status.
int main(int argc, char** argv);

}  // namespace sonavel
