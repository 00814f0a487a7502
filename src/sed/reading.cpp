// Reading a smooth spectrum from a grid (see reading.hpp).
#include "sed/reading.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tesmir::sed {

std::vector<double> anchored_grid(double lo, double hi, double ppd) {
    const double k0 = std::floor(std::log10(lo) * ppd) + 1.0;
    const double k1 = std::ceil(std::log10(hi) * ppd) - 1.0;
    std::vector<double> out{lo};
    for (double k = k0; k <= k1; k += 1.0) {
        const double p = std::pow(10.0, k / ppd);
        if (p > lo * (1 + 1e-9) && p < hi * (1 - 1e-9)) out.push_back(p);
    }
    out.push_back(hi);
    return out;
}

NotAKnotSpline::NotAKnotSpline(const double* x, const double* y, std::size_t n)
    : x_(x, x + n), y_(y, y + n), m_(n) {
    std::vector<double> dx(n - 1), slope(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        dx[i] = x[i + 1] - x[i];
        slope[i] = (y[i + 1] - y[i]) / dx[i];
    }
    if (n == 2) {
        m_[0] = m_[1] = slope[0];
        return;
    }
    if (n == 3) {  // the parabola
        const double a = (slope[1] - slope[0]) / (x[2] - x[0]);
        m_ = {slope[0] - a * dx[0], slope[0] + a * dx[0], slope[1] + a * dx[1]};
        return;
    }
    // The tridiagonal system (row i: lower[i-1], diag[i], upper[i]); the end
    // rows make the third derivative continuous at the second and the last
    // but one knot.
    std::vector<double> diag(n), upper(n - 1), lower(n - 1), b(n);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        diag[i] = 2.0 * (dx[i - 1] + dx[i]);
        upper[i] = dx[i - 1];
        lower[i - 1] = dx[i];
        b[i] = 3.0 * (dx[i] * slope[i - 1] + dx[i - 1] * slope[i]);
    }
    double d = x[2] - x[0];
    diag[0] = dx[1];
    upper[0] = d;
    b[0] = ((dx[0] + 2 * d) * dx[1] * slope[0] + dx[0] * dx[0] * slope[1]) / d;
    d = x[n - 1] - x[n - 3];
    diag[n - 1] = dx[n - 3];
    lower[n - 2] = d;
    b[n - 1] = (dx[n - 2] * dx[n - 2] * slope[n - 3] + (2 * d + dx[n - 2]) * dx[n - 3] * slope[n - 2]) / d;
    // Elimination without pivoting: after the first row the pivots are at
    // least (dx[0] + dx[1]) and stay of the order of the intervals.
    std::vector<double> c(n);
    c[0] = upper[0] / diag[0];
    b[0] /= diag[0];
    for (std::size_t i = 1; i < n; ++i) {
        const double den = diag[i] - lower[i - 1] * c[i - 1];
        if (i + 1 < n) c[i] = upper[i] / den;
        b[i] = (b[i] - lower[i - 1] * b[i - 1]) / den;
    }
    m_[n - 1] = b[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) m_[i] = b[i] - c[i] * m_[i + 1];
}

double NotAKnotSpline::operator()(double t) const {
    const std::size_t n = x_.size();
    std::size_t i = static_cast<std::size_t>(std::upper_bound(x_.begin(), x_.end(), t) - x_.begin());
    i = i == 0 ? 0 : std::min(i - 1, n - 2);
    const double h = x_[i + 1] - x_[i];
    const double s = (t - x_[i]) / h;
    const double s2 = s * s, s3 = s * s * s;
    return (2 * s3 - 3 * s2 + 1) * y_[i] + (s3 - 2 * s2 + s) * h * m_[i] + (-2 * s3 + 3 * s2) * y_[i + 1] +
           (s3 - s2) * h * m_[i + 1];
}

namespace {

// Sorted union of two sorted vectors of distinct values, each value carried
// with its companion.
void merge_into(std::vector<double>& grid, std::vector<double>& v, const std::vector<double>& add,
                const std::vector<double>& add_v) {
    std::vector<double> g2, v2;
    g2.reserve(grid.size() + add.size());
    v2.reserve(grid.size() + add.size());
    std::size_t a = 0, b = 0;
    while (a < grid.size() || b < add.size()) {
        if (b == add.size() || (a < grid.size() && grid[a] < add[b])) {
            g2.push_back(grid[a]);
            v2.push_back(v[a++]);
        } else {
            g2.push_back(add[b]);
            v2.push_back(add_v[b++]);
        }
    }
    grid.swap(g2);
    v.swap(v2);
}

// A spline of ln fn does not follow a step of more than this in ln fn per
// unit of ln nu (a spectrum vanishing at a kinematic edge): such end
// intervals are left to direct computation.
constexpr double kMaxLogSlope = 30.0;

// The run [i, k] of grid points with v > 0 over which a spline of ln v is
// trusted (the longest such run, without end intervals falling off an
// edge); k < i when there is none.
void spline_stretch(const double* grid, const double* v, std::size_t n, std::ptrdiff_t& i, std::ptrdiff_t& k) {
    i = 0;
    k = -1;
    std::ptrdiff_t best_start = -1, best_len = 0, start = -1;
    for (std::size_t p = 0; p <= n; ++p) {
        const bool positive = p < n && v[p] > 0.0;
        if (positive && start < 0) start = static_cast<std::ptrdiff_t>(p);
        if (!positive && start >= 0) {
            const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(p) - start;
            if (len > best_len) best_start = start, best_len = len;
            start = -1;
        }
    }
    if (best_len < 2) return;
    i = best_start;
    k = best_start + best_len - 1;
    auto log_slope = [&](std::ptrdiff_t p) {
        return std::fabs((std::log(v[p + 1]) - std::log(v[p])) / (std::log(grid[p + 1]) - std::log(grid[p])));
    };
    while (k - i >= 1 && log_slope(i) > kMaxLogSlope) ++i;
    while (k - i >= 1 && log_slope(k - 1) > kMaxLogSlope) --k;
}

}  // namespace

bool refined_grid(const Evaluate& fn, double lo, double hi, double ppd, std::vector<double>& grid,
                  std::vector<double>& v, double tolerance) {
    grid = anchored_grid(lo, hi, ppd);
    if (!fn(grid, v)) return false;
    std::vector<double> x, y, xe, ye, mids, fresh;
    for (int level = 0; level < kRefineLevels; ++level) {
        const double top = v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
        if (!(top > 0.0)) break;
        std::size_t first = v.size(), last = 0, count = 0;
        double least = INFINITY;
        for (std::size_t p = 0; p < v.size(); ++p) {
            if (v[p] > kRefineFloor * top) {
                first = std::min(first, p);
                last = p;
                ++count;
                least = std::min(least, v[p]);
            }
        }
        if (count < 7) break;
        // ln v over the stretch, points under the floor raised to the least value above it
        const std::size_t size = last - first + 1;
        x.resize(size);
        y.resize(size);
        for (std::size_t p = 0; p < size; ++p) {
            x[p] = std::log(grid[first + p]);
            y[p] = std::log(v[first + p] > kRefineFloor * top ? v[first + p] : least);
        }
        // The spline through every other point (and the ends), tried on the
        // rest; both ways, the even points and then the odd ones: a bend
        // sharper than the grid (a Klein-Nishina kink, where the error falls
        // as h^2, not h^4) can slip between the points of one of them.
        mids.clear();
        for (std::size_t parity = 0; parity < 2; ++parity) {
            xe.clear();
            ye.clear();
            if (parity == 1) xe.push_back(x[0]), ye.push_back(y[0]);
            for (std::size_t p = parity; p < size; p += 2) xe.push_back(x[p]), ye.push_back(y[p]);
            if ((size - 1) % 2 != parity) xe.push_back(x[size - 1]), ye.push_back(y[size - 1]);
            if (xe.size() < 4) continue;
            const NotAKnotSpline coarse(xe.data(), ye.data(), xe.size());
            for (std::size_t p = 1 + parity; p + 1 < size; p += 2) {  // the points left out
                if (!(std::fabs(coarse(x[p]) - y[p]) > 16 * tolerance)) continue;
                const std::size_t at = first + p;
                mids.push_back(std::sqrt(grid[at - 1] * grid[at]));
                mids.push_back(std::sqrt(grid[at] * grid[at + 1]));
            }
        }
        if (mids.empty()) break;
        std::sort(mids.begin(), mids.end());
        mids.erase(std::unique(mids.begin(), mids.end()), mids.end());
        if (!fn(mids, fresh)) return false;
        merge_into(grid, v, mids, fresh);
    }
    return true;
}

bool smooth_or_direct(const Evaluate& fn, Span nu, double lo, double hi, double grid_lo, double grid_hi, double ppd,
                      double* out, double tolerance) {
    std::vector<std::size_t> direct;
    std::vector<std::size_t> smooth;
    for (std::size_t p = 0; p < nu.n; ++p) {
        out[p] = 0.0;
        const double f = nu.p[p];
        if (!(f > lo && f < hi)) continue;
        if (grid_lo < grid_hi && f >= grid_lo && f <= grid_hi)
            smooth.push_back(p);
        else
            direct.push_back(p);
    }
    if (!smooth.empty()) {
        std::vector<double> grid, v;
        if (!refined_grid(fn, grid_lo, grid_hi, ppd, grid, v, tolerance)) return false;
        std::vector<double> at(smooth.size()), values(smooth.size());
        for (std::size_t p = 0; p < smooth.size(); ++p) at[p] = nu.p[smooth[p]];
        std::unique_ptr<bool[]> read(new bool[smooth.size()]);
        log_spline_reading({grid.data(), grid.size()}, {v.data(), v.size()}, {at.data(), at.size()}, values.data(),
                           read.get());
        for (std::size_t p = 0; p < smooth.size(); ++p) {
            if (read[p])
                out[smooth[p]] = values[p];
            else
                direct.push_back(smooth[p]);
        }
    }
    if (!direct.empty()) {
        std::sort(direct.begin(), direct.end());
        std::vector<double> at(direct.size()), values;
        for (std::size_t p = 0; p < direct.size(); ++p) at[p] = nu.p[direct[p]];
        if (!fn(at, values)) return false;
        for (std::size_t p = 0; p < direct.size(); ++p) out[direct[p]] = values[p];
    }
    return true;
}

void log_spline_reading(Span grid, Span v, Span nu, double* out, bool* read) {
    for (std::size_t p = 0; p < nu.n; ++p) out[p] = 0.0, read[p] = false;
    std::ptrdiff_t i, k;
    spline_stretch(grid.p, v.p, grid.n, i, k);
    if (k - i < 1) return;
    const std::size_t m = static_cast<std::size_t>(k - i + 1);
    std::vector<double> lx(m), ly(m);
    for (std::size_t p = 0; p < m; ++p) {
        lx[p] = std::log(grid.p[static_cast<std::size_t>(i) + p]);
        ly[p] = std::log(v.p[static_cast<std::size_t>(i) + p]);
    }
    const NotAKnotSpline spline(lx.data(), ly.data(), m);
    for (std::size_t p = 0; p < nu.n; ++p) {
        const double x = std::log(nu.p[p]);
        if (x >= lx.front() && x <= lx.back()) {
            out[p] = std::exp(spline(x));
            read[p] = true;
        }
    }
}

}  // namespace tesmir::sed
