// The baseline of the peak memory comparison: a C++ program that does
// nothing, built and linked as fotrix-sim is.
int main() { return 0; }
