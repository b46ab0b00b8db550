// A shared object for the tests of loading a module from memory: it exports one function, and
// needs a library of its own (libm) so a load that resolves nothing would not pass.
#include <math.h>

__attribute__((visibility("default"))) double kelvarin_test_module_answer(double x) { return sqrt(x); }
