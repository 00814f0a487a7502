// Physical constants of the modelling engine, CGS, CODATA 2018 (exact SI
// definitions where they exist).  The exact module keeps its own set.
#pragma once

namespace tesmir::sed {

constexpr double kPi = 3.141592653589793;
constexpr double kC = 2.99792458e10;               // cm s^-1
constexpr double kH = 6.62607015e-27;              // erg s
constexpr double kE = 4.803204712570263e-10;       // esu
constexpr double kMe = 9.1093837015e-28;           // g
constexpr double kMeC2 = kMe * kC * kC;            // erg
constexpr double kRe = 2.8179403262e-13;           // cm, classical electron radius
constexpr double kSigmaT = 6.6524587321e-25;       // cm^2
// Electron gyro-frequency per gauss, e/(2 pi m_e c), Hz G^-1.
constexpr double kNuBPerGauss = kE / (2.0 * kPi * kMe * kC);

}  // namespace tesmir::sed
