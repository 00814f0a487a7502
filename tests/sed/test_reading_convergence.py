"""The model's readings converge with accuracy: each component read from its
refined grid against its kernel computed directly on the same electrons,
rays and seeds, at accuracies 0.25 to 8, for a 3C 454.3-like blob near the
black hole and beyond the torus, seen at 0, 2 and 6 degrees; and the disk's
external Compton against the converged model (accuracy 16).  The whole
sweep against accuracy 16 is bench/reading_convergence.py."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from tesmir_sed import kernels as K
from tesmir_sed import targets as T
from tesmir_sed.processes.external_compton import ExternalCompton, external_rays
from tesmir_sed.processes.internal_pairs import InternalPairs
from tesmir_sed.processes.ssc import SSC
from tesmir_sed.processes.synchrotron import Synchrotron
from tesmir_sed.processes.transfer import mean_energy_density

L_DISK = 2e46
R_BLR = 1e17 * math.sqrt(L_DISK / 1e45)
R_DT = 2.5e18 * math.sqrt(L_DISK / 1e45)
NEAR, FAR = 0.5 * R_BLR, 3.0 * R_DT
TARGETS = {"blr": lambda: T.BLRShell(L_DISK, 0.1, R_BLR), "dt": lambda: T.RingDustTorus(L_DISK, 0.2, 1e3, R_DT),
           "disk": lambda: T.SSDisk(1e9, L_DISK), "cmb": T.CMB}
ACCURACIES = (0.25, 1.0, 2.0, 3.0, 4.0, 8.0)
# errors may rise with accuracy by no more than a hundredth of the external
# Compton's figure, the size of accuracy 16's own error (the rays, which
# accuracy also multiplies, move the kinks the spline reads across; measured
# rises at most 1.1e-5)
SLACK = 3e-5


def blob(accuracy, theta=2.0, r=NEAR, target="disk"):
    """3C 454.3-like: R 1e16 cm, B 1 G, Gamma 20, z 0.859, a broken power law
    20-3e4 (p 2.0/3.6, break 600), one target."""
    e = ts.electrons.BrokenPowerLaw("u_e", 2e-2, gamma_min=20.0, gamma_max=3e4, p1=2.0, p2=3.6, gamma_break=600.0)
    return ts.Blob(1e16, 1.0, e, gamma_bulk=20.0, theta=theta, z=0.859, r=r, targets=[TARGETS[target]()],
                   ebl=None, gamma_gamma=False, accuracy=accuracy)


def worst(value, ref, weight, floor):
    m = weight > floor * weight.max()
    return float(np.max(np.abs(value[m] / ref[m] - 1)))


NU = np.geomspace(1e10, 1e26, 300)  # blob frame, Hz


def ec_errors(accuracy, theta, r, target):
    b = blob(accuracy, theta, r, target)
    state, t = b.state(), b.targets[0]
    direct = K._engine.external_compton(NU, state.gamma, state.n, *external_rays(state, t))
    read = ExternalCompton(t).emissivity(state, NU)[0]
    return [worst(read, direct, NU * direct, floor) for floor in (1e-2, 1e-4)]


@pytest.mark.parametrize("theta, r, target", [
    (0.0, NEAR, "disk"),   # the disk's de-boosted photons from behind: an edge far below gamma_max m c^2
    (2.0, NEAR, "blr"),
    (6.0, NEAR, "cmb"),
    (0.0, FAR, "blr"),     # the shell seen from beyond: a narrow cone from behind
    (6.0, FAR, "dt"),      # the ring's few rays: their images of the break crowd
])
def test_external_compton_reading_converges(theta, r, target):
    """From accuracy 1 within 0.3 % of the kernel above 1e-2 of its peak and
    1 % above 1e-4; the error falls with accuracy (to within SLACK)."""
    errors = np.array([ec_errors(a, theta, r, target) for a in ACCURACIES])
    one = ACCURACIES.index(1.0)
    assert np.all(errors[one:, 0] < 3e-3) and np.all(errors[one:, 1] < 1e-2), errors
    assert np.all(errors[1:] <= errors[:-1] + SLACK), errors
    assert errors[-1, 0] < 3e-4, errors


@pytest.mark.parametrize("accuracy", [0.25, 1.0, 4.0])
def test_ssc_synchrotron_and_pair_opacity_readings(accuracy):
    """The synchrotron read from the seed grid keeps its precision at every
    accuracy (1e-3 above 1e-3 of its peak, as at accuracy 1); SSC and the
    pair opacity read within 2 % at accuracy 0.25 and 1e-3 from accuracy 1."""
    b = blob(accuracy, target="blr")
    state = b.state()
    j, a = Synchrotron().emissivity(state, NU)
    j0, a0 = K.synchrotron(NU, state.gamma, state.n, b.b)
    assert worst(j, j0, NU * j0, 1e-3) < 1e-3 and worst(a, a0, NU * j0, 1e-3) < 1e-3
    seed_nu, seed_u = state.seed_field
    tol = 2e-2 if accuracy < 1 else 1e-3
    ssc = K.inverse_compton(NU, state.gamma, state.n, seed_nu, seed_u)
    assert worst(SSC().emissivity(state, NU)[0], ssc, NU * ssc, 1e-4) < tol
    nu = np.geomspace(1e22, 1e28, 80)
    tau = K.gamma_gamma_opacity(nu, seed_nu, seed_u)
    assert worst(InternalPairs().opacity(state, nu), tau, tau, 1e-4) < tol


def test_ssc_of_thin_seeds_needs_none_below_the_seed_grid():
    """Optically thin seeds: SSC from the model's seed grid is within 1e-3, above
    1e-4 of its peak, of SSC from seeds extended six decades lower."""
    e = ts.electrons.BrokenPowerLaw("u_e", 1e-4, gamma_min=20.0, gamma_max=3e4, p1=2.0, p2=3.6, gamma_break=600.0)
    b = ts.Blob(1e17, 0.01, e, delta=20.0, z=0.859, ebl=None, gamma_gamma=False)
    state = b.state()
    g, n = state.gamma, state.n
    seed_nu, seed_u = state.seed_field
    low = np.geomspace(seed_nu[0] * 1e-6, seed_nu[0], 49)[:-1]
    j, alpha = K.synchrotron(low, g, n, b.b)
    wide_nu = np.concatenate([low, seed_nu])
    wide_u = np.concatenate([mean_energy_density(j, alpha, b.radius), seed_u])
    nu = np.geomspace(1e8, 1e22, 200)
    ref = K.inverse_compton(nu, g, n, wide_nu, wide_u)
    assert worst(SSC().emissivity(state, nu)[0], ref, nu * ref, 1e-4) < 1e-3


@pytest.mark.parametrize("theta, r, target, bounds", [
    # on axis every azimuth of a radius gives one energy: the end of the
    # spectrum (its last 0.1 decade, under the edges of the rays from the
    # disk's rim) converges as the rows of radii, staggered by azimuth, fill it
    (0.0, NEAR, "disk", (3e-3, 4e-4, 1e-4, 2e-5)),
    (2.0, NEAR, "disk", (3e-3, 6e-4, 3e-4, 5e-5)),
    (0.0, FAR, "disk", (2e-3, 3e-4, 1e-4, 1e-5)),  # beyond the torus: the disk nearly a point behind
    # the shell and the ring seen from beyond the torus, a narrow cone beside
    # the line of sight: the end of the spectrum is set by their azimuths
    (2.0, FAR, "blr", (1.5e-3, 3e-4, 6e-5, 1e-5)),
    (6.0, FAR, "dt", (6e-4, 1.5e-4, 6e-5, 1e-5)),
    (0.0, NEAR, "cmb", (6e-4, 4e-4, 1e-4, 1e-5)),  # the cosines' rows coincide on axis
])
def test_external_compton_against_the_converged_model(theta, r, target, bounds):
    """One target lighting the blob: its external Compton above 1e-2 of its
    peak against accuracy 16 at accuracies 1, 2, 4 and 8, within 0.3 % from
    accuracy 1 and falling with accuracy, and above 1e-4 within 1 % from
    accuracy 2 (the disk once 36 % and 20 % off at
    accuracy 1 at half the BLR radius, from the unread gamma_max^2 edge of
    the de-boosted disk photons, then 1.2 % on axis from the rays' radii;
    the shell and ring beyond the torus 1.5 % and 0.9 % from their azimuths,
    the CMB on axis 0.2 %)."""
    nu = np.geomspace(1e14, 1e25, 100)
    b16 = blob(16.0, theta, r, target)
    ref = ExternalCompton(b16.targets[0]).emissivity(b16.state(), nu)[0]
    errors = []
    for a in (1.0, 2.0, 4.0, 8.0):
        b = blob(a, theta, r, target)
        j = ExternalCompton(b.targets[0]).emissivity(b.state(), nu)[0]
        errors.append([worst(j, ref, nu * ref, floor) for floor in (1e-2, 1e-4)])
    errors = np.array(errors)
    # above 1e-4 of the peak the last points before the hardest ray's edge,
    # where the spectrum plunges, are off by up to 1.6 % at accuracy 1
    assert np.all(errors[:, 0] < bounds) and np.all(errors[:, 1] < (2e-2, 1e-2, 1e-2, 1e-2)), errors
    assert np.all(np.diff(errors[:, 0]) <= SLACK), errors
