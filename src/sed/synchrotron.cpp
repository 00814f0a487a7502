// Synchrotron emission and self-absorption of an isotropic electron
// population in a tangled magnetic field.
//
// Physics: with nu_B = eB/(2 pi m_e c), x = nu/nu_c, nu_c = (3/2) gamma^2 nu_B,
// the pitch-angle averaged power per unit frequency of one electron is
//     P(nu, gamma) = sqrt(3) e^3 B R(x)/(m_e c^2)
// (Crusius & Schlickeiser 1986; Ghisellini, Guilbert & Svensson 1988), and
//     j_nu  = (1/4pi) int N(gamma) P dgamma,
//     alpha = -(1/(8 pi m_e nu^2)) int P gamma^2 d/dgamma[N/gamma^2] dgamma
// (Rybicki & Lightman 1979, eq. 6.50).  Integrated by parts, with N = 0
// outside the grid,
//     alpha = (1/(8 pi m_e nu^2)) int N(gamma) (2/gamma) P0 G(x) dgamma,
// G = R - x R': no derivative of N is needed, and a hard edge of N (its
// jump to zero) is included exactly.
//
// Numerics: N is a power law on each grid segment.  Segments whose x stay
// below 0.3 take R's ascending series, integrated exactly term by term (all
// such segments of a frequency are one polynomial: see lay_series).  The
// others are integrated over u = ln gamma by a 4-node Gauss rule, or
// where the integrand changes by more than e^1.5 across the segment (steep
// N, or the e^-x tail of R) by 6-node rules on panels.  R and G come from
// tables accurate to 1e-10 up to x = 17 and 6e-12 x beyond (the cubic's
// error on ln R ~ -x; G as R times a table of G/R, which is smooth: one
// exponential per point).  Parts where x > 812, or whose share of the
// sums cannot reach 1e-13, are left out.  Against adaptive quadrature of the
// same N: within 3e-9 (tested).
#include <algorithm>
#include <cmath>

#include "sed/constants.hpp"
#include "sed/gauss.hpp"
#include "sed/kernels.hpp"
#include "sed/tables.hpp"

namespace tesmir::sed {

namespace {

constexpr double kXCut = 812.0;  // R(x) < e^-800 beyond: zero in double precision

// R(x) = sum_k kSeries[k] x^(1/3 + 2k/3): the ascending series of K_1/3 and
// K_4/3 (through I_-nu and I_nu) multiplied out in R's closed form, exact
// coefficients rounded to double (the x^(5/3) terms cancel).  These 15 terms
// give R within 7e-13 for x <= kSeriesX, and G = R - x R' term by term.
constexpr double kSeries[] = {
    1.8084180211028021,     -1.8137993642342179,    0.0,
    8.4769594739193848e-1,  -5.1013107119087377e-1, 9.2096833986877849e-2,
    3.1788598027197693e-2,  -2.0496337681776178e-2, 3.0835993522392137e-3,
    8.6921947730618692e-4,  -4.6116759783996401e-4, 5.7817487854485257e-5,
    1.3757938155414484e-5,  -6.2357397544466288e-6, 6.7506682247681962e-7,
};
constexpr double kSeriesX = 0.3;

// d ln R/d ln x <= -kRestPower for x >= kRestX (-x + 1/2 far out).
constexpr double kRestPower = 8.0;
constexpr double kRestX = 9.0;

// c (e^z - 1)/z, c = e^ln_c: by its Taylor series where the difference
// would lose digits (|z| < 0.05: the series to z^8 is exact to rounding),
// from e^z given (ez) where that is finite, else as e^(ln_c + z)/z (a
// segment rising steeply: e^z alone overflows, the product need not).
double scaled_mean_exp(double c, double ln_c, double z, double ez) {
    if (std::fabs(z) < 0.05) {
        double term = 1.0, sum = 1.0;
        for (int k = 2; k <= 9; ++k) {
            term *= z / k;
            sum += term;
        }
        return c * sum;
    }
    if (z > 30.0) return std::exp(ln_c + z) / z;
    return c * ((ez - 1.0) / z);
}

}  // namespace

Synchrotron::Synchrotron(Span nu, Span gamma, Span n, double b, const Halt& halt)
    : nu_(nu), b_(b), nu_b_(b * kNuBPerGauss), bins_(occupied_segments(gamma.p, n.p, gamma.n, halt)) {
    tables_ = &synchrotron_tables();  // built once per process, before the workers start
    // Per segment: the points of its Gauss rule (see nodes).
    u_.reserve(kNodesPerBin * bins_.size());
    wj_.reserve(kNodesPerBin * bins_.size());
    wa_.reserve(kNodesPerBin * bins_.size());
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        const GaussRule rule = gauss_rule<kNodesPerBin>();
        for (int k = 0; k < rule.n; ++k) {
            const double t = s.dlx * rule.x[k];
            const double u = s.lx0 + t;
            const double nw = std::exp(s.ly0 + s.slope * t) * rule.w[k] * s.dlx;
            u_.push_back(u);
            wj_.push_back(nw * std::exp(u));
            wa_.push_back(2.0 * nw);
        }
    }
    for (int q = 0; q < kSteepNodes; ++q) log_w_[q] = std::log(gauss_rule<kSteepNodes>().w[q]);
    // rate = (|slope| + 2 x_lo) width <= limit as a limit on ln x_lo.
    moderate_v_.resize(bins_.size());
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        const Segment& s = bins_[i];
        const double x = 0.5 * (1.5 / s.dlx - std::fabs(s.slope));
        moderate_v_[i] = x > 0.0 ? std::log(x) : -INFINITY;
    }
    // Per bin, bounds on this bin and all below it in gamma (all at larger
    // x), with R taken out: where x >= kRestX, R falls at least as
    // x^-kRestPower, so that bin k adds at most its largest N gamma times
    // R(x_i) (gamma_k,top/gamma_i,top)^(2 kRestPower), x_i the smallest x
    // of bin i.  Stored: ln of the largest such N gamma gamma_top^(2
    // kRestPower) (for alpha 2N, times G/R at kXCut, G/R rising with x
    // beyond x = 1) plus ln of all bins' summed widths.
    rest_j_.resize(bins_.size());
    rest_a_.resize(bins_.size());
    double widths = 0.0;
    for (const Segment& s : bins_) widths += s.dlx;
    const double ln_widths = std::log(widths);
    const double ln_gr_max = std::log(synchrotron_r_ratio(*tables_, std::log(kXCut)).g_over_r);
    double top_j = -INFINITY, top_a = -INFINITY;
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        const Segment& s = bins_[i];
        const double power = 2.0 * kRestPower * (s.lx0 + s.dlx);
        top_j = std::fmax(top_j, s.ly0 + s.lx0 + std::fmax(0.0, (s.slope + 1.0) * s.dlx) + power);
        top_a = std::fmax(top_a, s.ly0 + std::fmax(0.0, s.slope * s.dlx) + power);
        rest_j_[i] = top_j + ln_widths;
        rest_a_[i] = top_a + std::log(2.0) + ln_widths + ln_gr_max;
    }
    lay_series(halt);
    lay_lattice(halt);
}

// Where a whole bin has x below kSeriesX, R is its series and N a power
// law: each term integrates exactly.  With t = u - lx0 and x = x_lo e^-2t,
// x_lo the bin's largest x,
//   int N gamma x^e du = x_lo^e N_lo gamma_lo d E((slope + 1 - 2e) d),
//   int 2 N x^e du     = x_lo^e 2 N_lo d E((slope - 2e) d),
// E(z) = (e^z - 1)/z, d the bin's width (e^z steps by e^(-4d/3) from term
// to term).  The bins above a given one then add to each term its own
// coefficient times (x_lo'/x_lo)^e = e^(-2 e (lx0' - lx0)): summed from the
// top bin down once here, every bin's coefficients hold those of all bins
// above it, and the sum over all bins of small x is one polynomial in
// x_lo^(2/3) per frequency.  The terms are positive multiples of R's
// coefficients: no cancellation between bins.
void Synchrotron::lay_series(const Halt& halt) {
    const std::size_t nb = bins_.size();
    series_j_.resize(nb * kSeriesTerms);
    series_a_.resize(nb * kSeriesTerms);
    bin_g0_.resize(nb);
    for (std::size_t i = nb; i-- > 0;) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        bin_g0_[i] = std::exp(s.lx0);
        const double d = s.dlx;
        const double step = -(4.0 / 3.0) * d;
        const double ratio = std::exp(step);
        double zj = (s.slope + 1.0 - 2.0 / 3.0) * d, za = (s.slope - 2.0 / 3.0) * d;
        // e^z by steps of e^(-4d/3) where it is finite (z falls from term to term)
        double ej = zj > 30.0 ? 0.0 : std::exp(zj), ea = za > 30.0 ? 0.0 : std::exp(za);
        const double ln_nj = s.ly0 + s.lx0 + std::log(d), ln_na = s.ly0 + std::log(2.0 * d);
        const double nj = std::exp(ln_nj), na = std::exp(ln_na);
        // the bins above, from the next one's x_lo to this one's
        const bool above = i + 1 < nb;
        const double gap = above ? bins_[i + 1].lx0 - s.lx0 : 0.0;
        double shift = above ? std::exp(-(2.0 / 3.0) * gap) : 0.0;
        const double shift_step = above ? std::exp(-(4.0 / 3.0) * gap) : 0.0;
        double* cj = &series_j_[i * kSeriesTerms];
        double* ca = &series_a_[i * kSeriesTerms];
        for (int k = 0; k < kSeriesTerms; ++k) {
            const double e = (1.0 + 2.0 * k) / 3.0;
            if (zj <= 30.0 && ej == 0.0) ej = std::exp(zj);
            if (za <= 30.0 && ea == 0.0) ea = std::exp(za);
            cj[k] = kSeries[k] * scaled_mean_exp(nj, ln_nj, zj, ej);
            ca[k] = kSeries[k] * (1.0 - e) * scaled_mean_exp(na, ln_na, za, ea);
            if (above) {
                cj[k] += shift * cj[k + kSeriesTerms];
                ca[k] += shift * ca[k + kSeriesTerms];
                shift *= shift_step;
            }
            zj += step;
            za += step;
            ej *= ratio;
            ea *= ratio;
        }
    }
}

// A grid of frequencies spaced evenly in ln nu and electron bins of one
// width in ln gamma, laid on a common lattice (the model's seed-photon grid
// and electron grid: 10^(k/ppd) points), meet at the same x = nu/nu_c over
// and over: frequency k and bin i give ln x = v_ref + (K_k - M_i) h - 2
// width x_q at the Gauss point q, with K_k and M_i their steps on the
// lattice h.  The kernels are then read once per lattice offset K - M
// instead of once per pair.  Frequencies and bins off the lattice (the
// grids' ends, bins cut at breaks or halved) are left to the general
// path.  Lattice points are matched within kLatticeTolerance in ln x: R
// then moves by at most x 4e-11 relative (x < 6 on the moderate
// segments that read the lattice).
void Synchrotron::lay_lattice(const Halt& halt) {
    constexpr double kLatticeTolerance = 1e-11;
    const std::size_t nb = bins_.size(), nn = nu_.n;
    if (nb < 4 || nn < 8 || halt.stopped()) return;
    // The common bin width and frequency step: those of the quartiles'
    // that agree with another's (a bin cut at a break may be among them).
    auto common = [&](const double* v, std::size_t n, std::size_t& at) {
        const std::size_t c[3] = {n / 4, n / 2, 3 * n / 4};
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                if (std::fabs(v[c[a]] - v[c[b]]) <= kLatticeTolerance) {
                    at = c[a];
                    return true;
                }
        return false;
    };
    std::vector<double> widths(nb), lnu(nn), steps(nn - 1);
    for (std::size_t i = 0; i < nb; ++i) widths[i] = bins_[i].dlx;
    for (std::size_t k = 0; k < nn; ++k) lnu[k] = std::log(nu_.p[k]);
    for (std::size_t k = 0; k + 1 < nn; ++k) steps[k] = lnu[k + 1] - lnu[k];
    std::size_t ref_bin, ref_nu;
    if (!common(widths.data(), nb, ref_bin) || !common(steps.data(), nn - 1, ref_nu)) return;
    const double width = widths[ref_bin], step = steps[ref_nu];
    const double lnu0 = lnu[ref_nu];
    if (!(step > 0.0)) return;
    const double ratio = std::round(2.0 * width / step);  // frequency steps to a bin
    if (!(ratio >= 1.0 && ratio <= 64.0)) return;
    const double h = 2.0 * width / ratio;
    const double lg0 = bins_[ref_bin].lx0;
    auto on_lattice = [&](double offset, long long& at) {
        const double steps = std::round(offset / h);
        if (!(std::fabs(offset - steps * h) <= kLatticeTolerance) || std::fabs(steps) > 1e9) return false;
        at = static_cast<long long>(steps);
        return true;
    };
    long long k_lo = 0, k_hi = 0, m_lo = 0, m_hi = 0;
    std::size_t count = 0;
    std::vector<long long> nu_step(nn, kOffLattice), bin_step(nb, kOffLattice);
    for (std::size_t k = 0; k < nn; ++k) {
        long long at;
        if (!on_lattice(lnu[k] - lnu0, at)) continue;
        nu_step[k] = at;
        k_lo = count ? std::min(k_lo, at) : at;
        k_hi = count ? std::max(k_hi, at) : at;
        ++count;
    }
    if (count < nn / 2) return;
    count = 0;
    for (std::size_t i = 0; i < nb; ++i) {
        long long at;
        if (!(std::fabs(bins_[i].dlx - width) <= kLatticeTolerance)) continue;
        if (!on_lattice(2.0 * (bins_[i].lx0 - lg0), at)) continue;
        bin_step[i] = at;
        m_lo = count ? std::min(m_lo, at) : at;
        m_hi = count ? std::max(m_hi, at) : at;
        ++count;
    }
    if (count < nb / 2) return;
    const long long offsets = (k_hi - m_lo) - (k_lo - m_hi) + 1;
    if (offsets > static_cast<long long>(2 * (nn + nb) + 16)) return;  // a few far-apart frequencies
    step_min_ = k_lo - m_hi;
    const double v_ref = std::log(nu_.p[ref_nu] / (1.5 * nu_b_)) - 2.0 * lg0;
    const std::size_t rows = static_cast<std::size_t>(offsets);
    lattice_r_.resize(rows * kNodesPerBin);
    lattice_ra_.resize(rows * kNodesPerBin);
    for (std::size_t row = 0; row < rows; ++row) {
        if (Halt::every(row) && halt()) return;
        const double v_bin = v_ref + static_cast<double>(step_min_ + static_cast<long long>(row)) * h;
        std::size_t q = row * kNodesPerBin;
        const GaussRule rule = gauss_rule<kNodesPerBin>();
        for (int p = 0; p < rule.n; ++p, ++q) {
            const RRatio kern = synchrotron_r_ratio(*tables_, v_bin - 2.0 * width * rule.x[p]);
            const double r = std::exp(kern.r);
            lattice_r_[q] = r;
            lattice_ra_[q] = r * kern.g_over_r;
        }
    }
    lay_steep_lattice(rows, v_ref, h, width, bin_step, halt);
    nu_step_.swap(nu_step);
    bin_step_.swap(bin_step);
}

// The steep parts on the lattice: at each offset the panels m of the bins'
// steepest slope (at least those of any bin: the same or a finer rule), R
// and R G/R at their points, and for every bin on the lattice its weights
// N gamma w du and 2 N w du at the points of 1 .. kLatticePanels panels
// (gamma and N at the points as products of powers, seven exponentials to
// a panel count).  Offsets needing more panels, or x > kLatticeSteepX (R
// near underflow), are left to the general path.
void Synchrotron::lay_steep_lattice(std::size_t rows, double v_ref, double h, double width,
                                    const std::vector<long long>& bin_step, const Halt& halt) {
    constexpr double kLatticeSteepX = 600.0;
    const GaussRule rule = gauss_rule<kSteepNodes>();
    double steepest = 0.0;
    for (std::size_t i = 0; i < bins_.size(); ++i)
        if (bin_step[i] != kOffLattice) steepest = std::max(steepest, std::fabs(bins_[i].slope));
    steep_panels_.assign(rows, 0);
    steep_first_.assign(rows, 0);
    steep_r_.clear();
    steep_ra_.clear();
    for (std::size_t row = 0; row < rows; ++row) {
        if (Halt::every(row) && halt()) {
            steep_panels_.assign(rows, 0);  // stopped: the general path everywhere
            return;
        }
        const double v_bottom = v_ref + static_cast<double>(step_min_ + static_cast<long long>(row)) * h;
        const double x_max = std::exp(v_bottom);
        const double rate = (steepest + 2.0 * x_max) * width;
        if (rate <= 1.5 && steepest * width <= 1.5) continue;  // no bin is steep here
        const int m = rate <= 4.0 ? 1 : static_cast<int>(std::ceil(rate / 4.0));
        if (m > kLatticePanels || !(x_max <= kLatticeSteepX)) continue;
        steep_panels_[row] = m;
        steep_first_[row] = steep_r_.size();
        const double hp = width / m;
        for (int p = 0; p < m; ++p) {
            for (int q = 0; q < kSteepNodes; ++q) {
                const RRatio kern = synchrotron_r_ratio(*tables_, v_bottom - 2.0 * hp * (p + rule.x[q]));
                const double r = std::exp(kern.r);
                steep_r_.push_back(r);
                steep_ra_.push_back(r * kern.g_over_r);
            }
        }
    }
    steep_wj_.assign(bins_.size() * kSteepWeights, 0.0);
    steep_wa_.assign(bins_.size() * kSteepWeights, 0.0);
    for (std::size_t i = 0; i < bins_.size(); ++i) {
        if (bin_step[i] == kOffLattice) continue;
        if (Halt::every(i) && halt()) {
            steep_panels_.assign(rows, 0);
            return;
        }
        const Segment& s = bins_[i];
        const double n_lo = std::exp(s.ly0), g_lo = std::exp(s.lx0);
        for (int m = 1; m <= kLatticePanels; ++m) {
            const double hp = s.dlx / m;
            // N gamma at u = lx0 + hp (p + x_q): n_lo g_lo e^((slope + 1) hp p) e^((slope + 1) hp x_q)
            const double panel_rise = std::exp((s.slope + 1.0) * hp);
            const double inv_g_step = std::exp(-hp);
            double rise[kSteepNodes], inv_g[kSteepNodes];
            for (int q = 0; q < kSteepNodes; ++q) {
                rise[q] = std::exp((s.slope + 1.0) * hp * rule.x[q]);
                inv_g[q] = std::exp(-hp * rule.x[q]) / g_lo;
            }
            double* wj = &steep_wj_[i * kSteepWeights + steep_weight_offset(m)];
            double* wa = &steep_wa_[i * kSteepWeights + steep_weight_offset(m)];
            double panel = n_lo * g_lo, panel_inv_g = 1.0;
            for (int p = 0; p < m; ++p, panel *= panel_rise, panel_inv_g *= inv_g_step) {
                for (int q = 0; q < kSteepNodes; ++q) {
                    const double ngw = panel * rise[q] * rule.w[q] * hp;  // N gamma w du
                    wj[p * kSteepNodes + q] = ngw;
                    wa[p * kSteepNodes + q] = 2.0 * ngw * panel_inv_g * inv_g[q];
                }
            }
        }
    }
}

void Synchrotron::at(std::size_t k, double* j_out, double* alpha_out, const Halt& halt) const {
    const double nu = nu_.p[k];
    *j_out = *alpha_out = 0.0;
    if (bins_.empty()) return;
    // ln x = v_base - 2 ln gamma.
    const double v_base = std::log(nu / (1.5 * nu_b_));
    // Beyond kXCut R is zero in double precision.  No tighter cut is set
    // from the distribution's smallest x: N gamma may grow faster toward
    // large x than R falls (an exponential cut-off, a steep fall), and
    // there the parts that matter lie far beyond it; parts that cannot
    // matter are left out below by their bounded share of the sums.
    const double lx_cut = std::log(kXCut);
    double j = 0.0, a = 0.0;
    const long long nu_step = nu_step_.empty() ? kOffLattice : nu_step_[k];
    const GaussRule rule = gauss_rule<kSteepNodes>();
    // The bins whose x stay below kSeriesX (from `first` up): one polynomial
    // (see lay_series), in two chains of even and odd powers.
    const double lx0_series = 0.5 * (v_base - std::log(kSeriesX));
    const std::size_t first = static_cast<std::size_t>(
        std::partition_point(bins_.begin(), bins_.end(), [&](const Segment& s) { return s.lx0 < lx0_series; }) -
        bins_.begin());
    if (first < bins_.size()) {
        const double x3 = std::exp((v_base - 2.0 * bins_[first].lx0) / 3.0);  // x_lo^(1/3)
        const double t = x3 * x3, t2 = t * t;
        const double* cj = &series_j_[first * kSeriesTerms];
        const double* ca = &series_a_[first * kSeriesTerms];
        static_assert(kSeriesTerms % 2 == 1);
        double ej = cj[kSeriesTerms - 1], ea = ca[kSeriesTerms - 1];
        double oj = cj[kSeriesTerms - 2], oa = ca[kSeriesTerms - 2];
        for (int q = kSeriesTerms - 3; q >= 0; q -= 2) {
            ej = ej * t2 + cj[q];
            ea = ea * t2 + ca[q];
        }
        for (int q = kSeriesTerms - 4; q >= 1; q -= 2) {
            oj = oj * t2 + cj[q];
            oa = oa * t2 + ca[q];
        }
        j = x3 * (ej + t * oj);
        a = x3 * (ea + t * oa);
    }
    // The other bins in increasing x (decreasing gamma): a bin far out in
    // R's exponential tail is then weighed against the sum of those before it.
    double rise_h = -1.0, log_h = 0.0, panel_rise = 0.0, rise[kSteepNodes] = {};
    for (std::size_t i = first; i-- > 0;) {
        if (Halt::every(i) && halt()) return;
        const Segment& s = bins_[i];
        const double v_top = v_base - 2.0 * (s.lx0 + s.dlx);  // smallest x of the segment
        if (v_top > lx_cut) continue;
        const double v_lo = v_base - 2.0 * s.lx0;  // its largest
        const bool lattice = nu_step != kOffLattice && bin_step_[i] != kOffLattice;
        // The integrand changes across the whole segment by a factor of
        // e^rate, rate = (|slope| + 2 x_lo) width: 4 points where rate <= 1.5
        // (5.6e-10 rate^8 for an exponential; 1.3e-10 of the segment at most
        // where rate <= 1, with 16 or more bins a decade, x >= 0.3).  No
        // 3-point rule: near R's turn-over (x ~ 0.3-2) it errs by up to 2e-8
        // on a model's bins, whatever their slope.  The limit on x_lo per
        // segment is set once (moderate_v_).
        if (v_lo <= lx_cut && v_lo <= moderate_v_[i]) {
            const std::size_t node0 = nodes(i);
            if (lattice) {
                const std::size_t row = static_cast<std::size_t>(nu_step - bin_step_[i] - step_min_) * kNodesPerBin;
                for (std::size_t q = 0; q < kNodesPerBin; ++q) {
                    j += wj_[node0 + q] * lattice_r_[row + q];
                    a += wa_[node0 + q] * lattice_ra_[row + q];
                }
                continue;
            }
            for (std::size_t idx = node0; idx < node0 + kNodesPerBin; ++idx) {
                const RRatio kern = synchrotron_r_ratio(*tables_, v_base - 2.0 * u_[idx]);
                const double r = std::exp(kern.r);
                j += wj_[idx] * r;
                a += wa_[idx] * (r * kern.g_over_r);
            }
            continue;
        }
        // Steep parts: 6-node rules on panels across which the integrand
        // changes by at most e^4 (error ~3e-9 a panel); on the lattice, from
        // its tables (see lay_steep_lattice).
        if (v_lo <= lx_cut && lattice) {
            const std::size_t row = static_cast<std::size_t>(nu_step - bin_step_[i] - step_min_);
            const int panels = steep_panels_[row];
            if (panels > 0) {
                const double* wj = &steep_wj_[i * kSteepWeights + steep_weight_offset(panels)];
                const double* wa = &steep_wa_[i * kSteepWeights + steep_weight_offset(panels)];
                const double* r = &steep_r_[steep_first_[row]];
                const double* ra = &steep_ra_[steep_first_[row]];
                for (int q = 0; q < panels * kSteepNodes; ++q) {
                    j += wj[q] * r[q];
                    a += wa[q] * ra[q];
                }
                continue;
            }
        }
        // Only the part below the cut: u from where ln x = lx_cut.  A whole
        // segment's width is its dlx (lx0 + dlx rounds to lx0 on a segment
        // narrower than the rounding of ln gamma).
        const double u_start = v_lo > lx_cut ? 0.5 * (v_base - lx_cut) : s.lx0;
        const double width = u_start == s.lx0 ? s.dlx : s.lx0 + s.dlx - u_start;
        const double v_max = v_base - 2.0 * u_start;
        // Far in R's tail (x >= 1, where R falls and G/R rises with x), the
        // part's share f of the sums so far is bounded by N gamma's largest
        // value times R at its smallest x (and G/R at its largest): below
        // 1e-13 it is left out; else each panel may change by up to e^L,
        // L = 4 and, for small shares, 6, 8 or 12 where f L^12 < 5e5: the
        // rule's error, ~1.9e-16 L^12 of the part, stays ~1e-10 of the sums.
        double limit = 4.0;
        if (v_top >= 0.0 && j > 0.0 && a > 0.0) {
            const RRatio top = synchrotron_r_ratio(*tables_, v_top);
            const double ln_n = s.ly0 + s.slope * (u_start - s.lx0);  // ln N at u_start
            const double bound_j = std::exp(ln_n + u_start + std::fmax(0.0, (s.slope + 1.0) * width) + top.r) * width;
            const double bound_a = 2.0 * std::exp(ln_n + std::fmax(0.0, s.slope * width) + top.r) * width *
                                   synchrotron_r_ratio(*tables_, v_max).g_over_r;
            const double share = std::fmax(bound_j / j, bound_a / a);
            if (share < 1e-13) {
                // This bin and all after it (larger x), bounded through
                // rest_j_, rest_a_: if they cannot reach 1e-13 of the sums,
                // nothing more can.
                const double ln_rest = top.r - 2.0 * kRestPower * (s.lx0 + s.dlx);
                if (v_top >= std::log(kRestX) && std::exp(rest_j_[i] + ln_rest) < 1e-13 * j &&
                    std::exp(rest_a_[i] + ln_rest) < 1e-13 * a)
                    break;
                continue;
            }
            limit = share < 6e-8 ? 12.0 : share < 7.6e-6 ? 8.0 : share < 2.4e-4 ? 6.0 : 4.0;
        }
        const double rate = (std::fabs(s.slope) + 2.0 * std::exp(v_max)) * width;
        const int m = rate <= limit ? 1 : static_cast<int>(std::fmin(512.0, std::ceil(rate / limit)));
        const double h = width / m;
        // One exponential per point: gamma at the points from e^(h x_q)
        // and each panel's first gamma, G from R and G/R; ln(w_q h) from
        // ln w_q and ln h.  Parts of one width share h's exponentials.
        if (h != rise_h) {
            rise_h = h;
            log_h = std::log(h);
            panel_rise = std::exp(h);
            for (int q = 0; q < kSteepNodes; ++q) rise[q] = std::exp(h * rule.x[q]);
        }
        double g_panel = u_start == s.lx0 ? bin_g0_[i] : std::exp(u_start);
        for (int p = 0; p < m; ++p, g_panel *= panel_rise) {
            for (int q = 0; q < kSteepNodes; ++q) {
                const double t = h * (p + rule.x[q]);  // u - u_start
                const double u = u_start + t;
                const double ln_nw = s.ly0 + s.slope * ((u_start - s.lx0) + t) + log_w_[q] + log_h;
                const RRatio kern = synchrotron_r_ratio(*tables_, v_base - 2.0 * u);
                const double g = g_panel * rise[q];
                const double nwr = std::exp(ln_nw + kern.r);  // N w du R
                j += nwr * g;
                a += 2.0 * nwr * kern.g_over_r;
            }
        }
    }
    const double p0 = std::sqrt(3.0) * kE * kE * kE * b_ / kMeC2;
    *j_out = p0 / (4.0 * kPi) * j;
    *alpha_out = p0 / (8.0 * kPi * kMe * nu * nu) * a;
}

}  // namespace tesmir::sed
