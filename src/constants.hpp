// Physical constants in CGS units (CODATA 2018 and the 2019 SI definitions).
//
// The kernels multiply by the named products below, never by the base values
// one at a time: each product is the exact double to use, and recomputing it
// from the base constants in another order can give a neighbouring double.
#pragma once

namespace tesmir {

// Speed of light, cm s^-1 (exact).
inline constexpr double C_LIGHT = 29979245800.0;
// Elementary charge, esu: 1.602176634e-19 C (exact) times c/10 in cm s^-1.
inline constexpr double E_CHARGE = 1.602176634e-19 * 2997924580.0;
// Electron rest mass, g.
inline constexpr double M_ELECTRON = 9.1093837015e-28;
// Planck constant, erg s (exact).
inline constexpr double H_PLANCK = 6.62607015e-27;
// Thomson cross-section, cm^2: 6.6524587321e-29 m^2 times 1e4 in double
// arithmetic, one ulp above the double nearest to 6.6524587321e-25.
inline constexpr double SIGMA_T = 6.6524587321000005e-25;

// e / (2 pi m_e c), Hz G^-1: the gyrofrequency nu_B = B * this.
inline constexpr double GYRO_FREQ_PER_GAUSS = 2799248.987233304;
// sqrt(3) e^2 / (2 c), erg s sr^-1: synchrotron emissivity per nu_B.
inline constexpr double SYN_EMIS_COEF = 6.6645698196351e-30;
// sqrt(3) e^2 / (4 m_e c), cm^2 s^-1: synchrotron absorption per nu_B / nu^2.
inline constexpr double SYN_ABS_COEF = 0.0036580794255805012;
// m_e c^2 / 4, erg: the Klein-Nishina Lorentz factor is this / (h nu).
inline constexpr double MEC2_QUARTER = 2.0467764442059716e-07;
// 4 sigma_T c / (3 m_e c^2), cm^3 erg^-1 s^-1: Thomson loss rate per u gamma^2.
inline constexpr double THOMSON_COOL_COEF = 3.2479641514432145e-08;

}  // namespace tesmir
