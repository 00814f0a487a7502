// Inverse Compton scattering of an isotropic seed field tabulated on the
// output frequency grid (synchrotron self-Compton when the seed is the
// blob's own synchrotron intensity).
//
// Thomson regime with the (1 - y) kernel, per steradian:
//   j(nu) = sigma_T Int dgamma n gamma^-2 Int dnu_s I(nu_s) (nu/(2 nu_s^2)) (1 - nu/(4 gamma^2 nu_s)).
// Seed bins (power laws in I) and electron bins (power laws in n) pair up;
// in x = nu/(4 nu_s) and u = 1/gamma^2 each pair is an integral of
// u^V x^alpha (1 - x u) over a rectangle, done in closed form.  Only
// electron bins whose lower end can scatter every photon of the seed bin up
// to nu (gamma^2 >= nu/(4 nu_t)) enter, so the kinematic limit x u <= 1 never
// cuts a rectangle; partial bins below that are left out.  Seed photons
// above nu and electrons above the Klein-Nishina Lorentz factor of the seed
// bin's upper frequency do not contribute.
//
// Numerical policy: seed and electron bins with an end value <= 1e-200 are
// skipped; indices are clipped to [-8, 8] with NaN kept.
#include "radiation/compton.hpp"
#include "radiation/compton_powlaw_scheme.hpp"
#include "runtime/pool.hpp"

namespace tesmir {

Vec ic_iso_powlaw_full(const Vec& freqs, const Vec& inu, const Vec& g, const Vec& n) {
    const compton_powlaw_detail::ElectronBins shared = compton_powlaw_detail::electron_bins(g, n);
    return parallel_map(freqs.size(), [&](std::size_t k) {
        compton_powlaw_detail::NoCount none;
        return compton_powlaw_detail::at_frequency(freqs[k], freqs, inu, g, n, shared, none);
    });
}

}  // namespace tesmir
