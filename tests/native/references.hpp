// Straightforward forms of kernels that the library computes in a shared or
// hoisted way, and test-only helpers; compiled into the test module only.
#pragma once

#include <cstdint>

#include "runtime/vec.hpp"

namespace tesmir::reference {

// The Chang-Cooper step, every face evaluated by each row that uses it
// (the grids of the tests have nin and qin as long as the grid).
Vec fp_step_per_row(double dt_in, const Vec& gamma_bins, const Vec& nin, const Vec& gdot_in, const Vec& din,
                    const Vec& qin, double tesc_in, double tlc);

// ic_iso_powlaw_full with every (seed bin, electron bin) pair computing its
// electron bin's index and power itself.
Vec ic_iso_powlaw_full_plain(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n);

// The number of pairs ic_iso_powlaw_full integrates for these inputs.
std::uint64_t ic_powlaw_pair_count(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n);

// F(b), the Klein-Nishina reduction of the Compton cooling rate.
double kn_factor(double b);

}  // namespace tesmir::reference
