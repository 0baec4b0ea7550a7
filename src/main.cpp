/*
 * Hands the main thread to `run`, which does not return.
 */
#include "lib/run.hpp"

int main() {
    tirva::run();
}
