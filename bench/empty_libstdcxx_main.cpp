// The other baseline of the peak memory comparison: a C++ program that does
// nothing but loads the shared C++ runtime, as a dynamically linked C++
// program does; the plain empty program needs none and loads none.
#include <exception>

int main() { return std::uncaught_exceptions(); }
