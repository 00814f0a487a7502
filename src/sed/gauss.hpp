// Gauss-Legendre rules on [0, 1] (nodes and weights of numpy's leggauss,
// mapped from [-1, 1]) and their composite form on equal panels.
#pragma once

namespace tesmir::sed {

struct GaussRule {
    const double* x;
    const double* w;
    int n;
};

namespace gauss_nodes {
inline constexpr double kX3[] = {0.1127016653792583, 0.5, 0.8872983346207417};
inline constexpr double kW3[] = {0.2777777777777778, 0.4444444444444444, 0.2777777777777778};
inline constexpr double kX4[] = {0.06943184420297371, 0.33000947820757187, 0.6699905217924281, 0.9305681557970262};
inline constexpr double kW4[] = {0.17392742256872679, 0.3260725774312732, 0.3260725774312732, 0.17392742256872679};
inline constexpr double kX6[] = {0.03376524289842403, 0.16939530676686776, 0.38069040695840156,
    0.6193095930415985,  0.8306046932331322,  0.9662347571015759};
inline constexpr double kW6[] = {0.08566224618958514, 0.18038078652406936, 0.23395696728634552,
    0.23395696728634552, 0.18038078652406936, 0.08566224618958514};
inline constexpr double kX8[] = {0.019855071751231912, 0.10166676129318664, 0.2372337950418355, 0.4082826787521751,
    0.5917173212478248,   0.7627662049581645,  0.8983332387068134, 0.9801449282487681};
inline constexpr double kW8[] = {0.05061426814518853, 0.11119051722668721, 0.15685332293894344, 0.18134189168918083,
    0.18134189168918083, 0.15685332293894344, 0.11119051722668721, 0.05061426814518853};

}  // namespace gauss_nodes

// The N-node rule; only N = 3, 4, 6 and 8 are tabulated.
template <int N>
constexpr GaussRule gauss_rule() {
    static_assert(N == 3 || N == 4 || N == 6 || N == 8, "Gauss-Legendre rules of 3, 4, 6 or 8 nodes only");
    using namespace gauss_nodes;
    if constexpr (N == 3) return {kX3, kW3, 3};
    if constexpr (N == 4) return {kX4, kW4, 4};
    if constexpr (N == 6) return {kX6, kW6, 6};
    if constexpr (N == 8) return {kX8, kW8, 8};
}

// The nodes of `rule` on `panels` equal panels of width h laid from 0:
// node(t, w) with the offset t = h (p + x_q) of the node and its weight w_q
// on [0, 1] (the caller scales by h, in the order its sum needs).
template <class Node>
void for_panel_nodes(const GaussRule& rule, int panels, double h, Node&& node) {
    for (int p = 0; p < panels; ++p) {
        for (int q = 0; q < rule.n; ++q) node(h * (p + rule.x[q]), rule.w[q]);
    }
}

}  // namespace tesmir::sed
