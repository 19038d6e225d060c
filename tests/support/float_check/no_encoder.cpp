// A library without the encoder's code: the floating-point check must not
// pass it as clean.
extern "C" __attribute__((visibility("default"))) int unrelated(int x) { return x + 1; }
