/*
 * Program entry point: all work happens in pulsaran::app::run.
 */
#include "lib/run.hpp"

int main() { pulsaran::app::run(); }
