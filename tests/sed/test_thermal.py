"""Thermal light of the nucleus: the disk and the torus integrate to their
luminosities, and take part in the SED's total."""
import math

import numpy as np
import pytest
import tesmir_sed as ts
from scipy import integrate
from tesmir_sed import targets as T
from tesmir_sed.processes.own_light import OwnLight


def blob_with(*targets, theta=60.0):
    e = ts.electrons.PowerLaw("u_e", 1e-3, gamma_min=1e2, gamma_max=1e4, p=2.5)
    return ts.Blob(1e16, 1.0, e, gamma_bulk=10.0, theta=theta, z=0.5, r=1e17, targets=list(targets), ebl=None)


@pytest.mark.parametrize("r_in, r_out, eta", [(6.0, 200.0, 1 / 12), (6.0, 1e4, 1 / 12), (3.0, 500.0, 0.2)])
def test_disk_seen_over_all_directions_radiates_its_luminosity(r_in, r_out, eta):
    """At cos i = 1/2 the isotropic-equivalent luminosity of a flat emitter
    (proportional to cos i) equals its mean over all directions, the power of
    both faces: L_d R_g/(2 eta R_in) (1 - 3x + 2x^1.5), x = R_in/R_out."""
    disk = T.SSDisk(1e9, 1e46, eta=eta, r_in=r_in, r_out=r_out)
    b = blob_with(disk, theta=60.0)
    nu = np.geomspace(1e12, 1e18, 2000)
    lum = integrate.simpson(nu * OwnLight(disk).luminosity(b.state(), nu), x=np.log(nu))
    x = r_in / r_out
    expected = 1e46 / (2 * eta * r_in) * (1 - 3 * x + 2 * x**1.5)
    assert lum == pytest.approx(expected, rel=1e-3)


def test_torus_radiates_its_share_of_the_disk():
    torus = T.RingDustTorus(1e46, 0.3, 900.0, 3e18)
    b = blob_with(torus)
    nu = np.geomspace(1e11, 1e16, 2000)
    lum = integrate.simpson(nu * OwnLight(torus).luminosity(b.state(), nu), x=np.log(nu))
    assert lum == pytest.approx(0.3e46, rel=1e-3)


def test_thermal_components_are_in_the_total_and_follow_their_parameters():
    disk, torus = T.SSDisk(1e9, 1e46), T.RingDustTorus(1e46, 0.3, 900.0, 3e18)
    b = blob_with(disk, torus, theta=3.0)
    nu = np.geomspace(1e12, 1e16, 30)
    s = b.sed(nu)
    assert {"disk", "torus"} <= set(s.components)
    assert np.array_equal(s.total, sum(s.components.values()))
    b.set(dt_xi=0.15)
    assert b.sed(nu)["torus"] == pytest.approx(s["torus"] / 2, rel=1e-12)
    off = blob_with(disk, torus, theta=3.0)
    off.thermal = False
    assert "disk" not in off.sed(nu).components


@pytest.mark.parametrize("theta", [0.0, 45.0, 89.0, 90.0, 91.0, 120.0, 150.0, 180.0])
def test_disk_shows_the_face_turned_to_us_at_every_angle(theta):
    """Both faces of the thin disk radiate F(R): beyond 90 deg the far face
    is seen, L_nu(i) = |cos i| L_nu(0) (zero edge-on), never negative."""
    disk = T.SSDisk(1e9, 1e46)
    nu = np.geomspace(1e12, 1e17, 40)
    face_on = OwnLight(disk).luminosity(blob_with(disk, theta=0.0).state(), nu)
    b = blob_with(disk, theta=theta)
    lum = OwnLight(disk).luminosity(b.state(), nu)
    np.testing.assert_allclose(lum, abs(math.cos(math.radians(theta))) * face_on, rtol=1e-13, atol=0.0)
    assert np.all(b.sed(nu).total >= 0)
