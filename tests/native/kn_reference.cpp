// The Klein-Nishina reduction of the Compton cooling rate alone, F(b), as
// the cooling kernel's comment states it (Blumenthal & Gould 1970; Moderski
// et al. 2005): the tests compare the kernel's rates with it.  Compiled into
// the test module only.
#include <cmath>

#include "tests/native/references.hpp"

namespace tesmir::reference {

double kn_factor(double b) {
    const double c0 = -1.01819432, c1 = -0.67980349, c2 = -0.14948459, c3 = 0.00627589;
    if (b >= 100.0) return 4.5 * (std::log(b) - 11.0 / 6.0) / (b * b);
    if (b >= 1.0 && b < 100.0) {
        const double L = std::log(b);
        return std::exp(c3 * L * L * L + c2 * L * L + c1 * L + c0);
    }
    if (b > 0.001 && b < 1.0) return std::pow(b + 1.0, -1.5);
    return 1.0;
}

}  // namespace tesmir::reference
