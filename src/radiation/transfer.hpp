// Emergent intensity of a homogeneous sphere or slab.
#pragma once

#include "runtime/vec.hpp"

namespace tesmir {

// I_nu (erg s^-1 cm^-2 Hz^-1 sr^-1) of a sphere of radius R (cm) with
// emissivity j_nu (erg s^-1 cm^-3 Hz^-1 sr^-1) and absorption a_nu (cm^-1).
Vec rad_trans_blob(double blob_radius, const Vec& j_nu, const Vec& a_nu);

// I_nu of a slab of thickness R viewed along its normal.
Vec rad_trans_slab(double blob_radius, const Vec& j_nu, const Vec& a_nu);

}  // namespace tesmir
