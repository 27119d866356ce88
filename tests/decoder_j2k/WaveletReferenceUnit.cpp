// The encoder tests' scalar reference of the T.800 lifting, built into this test program too.
#include "tests/encoder_j2k/WaveletReference.cpp"
