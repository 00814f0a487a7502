"""A time-dependent blob model and its spectral energy distribution.

A spherical blob of radius R moves with bulk Lorentz factor Gamma at an angle
theta to the line of sight.  Electrons are injected as a power law, cool by
synchrotron, synchrotron self-Compton and (optionally) external-Compton
emission, escape on a time t_esc, and are evolved with the module's implicit
Fokker-Planck step until close to steady state.  Every step recomputes the
synchrotron emissivity and absorption, the blob's intensity, the photon
energy density it implies and the Compton losses on that field.  At the end
the synchrotron, SSC and EC spectra are converted to nu F_nu in the
observer's frame and plotted; an energy balance (injected against radiated
plus escaped power) is printed.

All quantities inside the blob are in its rest frame, CGS units.  The
external field is given in the blob frame and its scattered emission is
treated as isotropic there (its beaming pattern is not modelled).

    python examples/blob_sed.py --help
"""
import argparse
import csv
import math
import os
import sys
import time

import numpy as np

import tesmir

C_LIGHT = tesmir.get_c()  # cm/s
MEC2 = 8.1871057769e-07  # electron rest energy, erg
MPC = 3.0856775814913673e24  # cm


def parse_args(argv=None):
    p = argparse.ArgumentParser(
        description="Evolve a homogeneous blob of relativistic electrons and plot its spectral energy distribution.",
        formatter_class=argparse.ArgumentDefaultsHelpFormatter,
    )
    p.add_argument("--radius", type=float, default=1e16, help="blob radius R, cm")
    p.add_argument("--bfield", type=float, default=0.5, help="magnetic field B, gauss")
    p.add_argument("--bulk-lorentz", type=float, default=15.0, help="bulk Lorentz factor Gamma of the blob")
    p.add_argument("--theta", type=float, default=2.0, help="viewing angle to the jet axis, degrees")
    p.add_argument("--distance", type=float, default=500.0, help="distance to the source, Mpc")
    p.add_argument("--l-inj", type=float, default=5e41, help="power injected into electrons, erg/s (blob frame)")
    p.add_argument("--p-inj", type=float, default=2.3, help="power-law index p of the injected electrons, Q ~ gamma^-p")
    p.add_argument("--gamma-min", type=float, default=1e2, help="lowest Lorentz factor of the injection")
    p.add_argument("--gamma-max", type=float, default=1e5, help="highest Lorentz factor of the injection")
    p.add_argument("--t-esc", type=float, default=2.0, help="escape time, in light-crossing times R/c")
    p.add_argument("--duration", type=float, default=20.0, help="time evolved, in light-crossing times R/c")
    p.add_argument("--dt", type=float, default=0.5, help="time step, in light-crossing times R/c")
    p.add_argument("--ext-u", type=float, default=1e-3, help="energy density of an external field, erg/cm^3 (blob frame; 0 for none)")
    p.add_argument("--ext-nu", type=float, default=3e14, help="frequency of the external field, Hz (blob frame)")
    p.add_argument("--n-gamma", type=int, default=200, help="points of the Lorentz-factor grid (1.1 to 1e6)")
    p.add_argument("--n-freq", type=int, default=96, help="points of the blob-frame frequency grid (1e7 to 1e27 Hz)")
    p.add_argument("--out", default="out/blob_sed", help="folder for the plot and the table")
    p.add_argument("--quiet", action="store_true", help="no progress bar")
    return p.parse_args(argv)


def trapz(y, x):
    y, x = np.asarray(y), np.asarray(x)
    return float(np.sum(0.5 * (y[1:] + y[:-1]) * np.diff(x)))


def progress(done, total, started, quiet):
    if quiet:
        return
    width = 30
    filled = int(width * done / total)
    elapsed = time.monotonic() - started
    sys.stderr.write(f"\r  [{'#' * filled}{'.' * (width - filled)}] {done}/{total} steps, {elapsed:5.1f} s")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def run_model(a):
    """Evolves the blob; returns the grids, spectra and energy budget (blob frame)."""
    R = a.radius
    volume = 4.0 / 3.0 * math.pi * R**3
    t_lc = R / C_LIGHT
    t_esc = a.t_esc * t_lc
    gamma = np.logspace(math.log10(1.1), 6.0, a.n_gamma)
    freqs = np.logspace(7.0, 27.0, a.n_freq)

    # Injection: Q = Q0 gamma^-p on [gamma_min, gamma_max], normalised to the power
    # injected per unit volume, m_e c^2 Int gamma Q dgamma = l_inj / V.
    shape = np.where((gamma >= a.gamma_min) & (gamma <= a.gamma_max), gamma ** -a.p_inj, 0.0)
    q_inj = shape * (a.l_inj / volume) / (MEC2 * trapz(gamma * shape, gamma))
    u_b = a.bfield**2 / (8.0 * math.pi)

    n = np.zeros_like(gamma)
    steps = max(1, int(round(a.duration / a.dt)))
    started = time.monotonic()
    for k in range(steps):
        j_syn, a_syn = tesmir.syn_emissivity_full(freqs, gamma, n, a.bfield, True)
        i_syn = np.array(tesmir.rad_trans_blob(R, j_syn, a_syn))
        u_nu = 4.0 * math.pi / C_LIGHT * i_syn  # isotropic field of intensity I inside the blob
        # Synchrotron losses have the Thomson form of Compton losses in a field of
        # energy density u_B.
        gdot = np.array(tesmir.rad_cool_mono(gamma, 1.0, u_b, False))
        gdot += np.array(tesmir.rad_cool_pwl(gamma, freqs, u_nu, True))
        if a.ext_u > 0:
            gdot += np.array(tesmir.rad_cool_mono(gamma, a.ext_nu, a.ext_u, True))
        diffusion = 1e-6 * gdot * gamma  # negligible: only keeps the scheme's faces defined
        n = np.array(tesmir.fp_findif_difu(a.dt * t_lc, gamma, n, gdot, diffusion, q_inj, t_esc, t_lc))
        progress(k + 1, steps, started, a.quiet)

    j_syn, a_syn = tesmir.syn_emissivity_full(freqs, gamma, n, a.bfield, True)
    i_syn = np.array(tesmir.rad_trans_blob(R, j_syn, a_syn))
    j_ssc = np.array(tesmir.ic_iso_powlaw_full(freqs, i_syn, gamma, n))
    i_ssc = np.array(tesmir.rad_trans_blob(R, j_ssc, np.zeros_like(j_ssc)))
    j_ec = np.zeros_like(freqs)
    if a.ext_u > 0:
        # all directions: divide by 4 pi for the emissivity per steradian
        j_ec = np.array(tesmir.ic_iso_monochrome_full(freqs, a.ext_u, a.ext_nu, n, gamma)) / (4.0 * math.pi)
    i_ec = np.array(tesmir.rad_trans_blob(R, j_ec, np.zeros_like(j_ec)))

    # Luminosities leaving the sphere.  The blob's intensity is normalised so
    # that L_nu = 16 pi^2 R^2 I_nu in both limits: 4 pi j V when thin (I = j R/3)
    # and 4 pi R^2 pi S when thick (I = S/4, S = j/alpha).  The same I gives the
    # energy density 4 pi I/c = L/(4 pi R^2 c) used for the Compton losses.
    surface = 16.0 * math.pi**2 * R**2
    lum = {name: surface * i for name, i in (("syn", i_syn), ("ssc", i_ssc), ("ec", i_ec))}
    # Int L_nu dnu as Int nu L_nu dln(nu): accurate for the power-law stretches
    # of a spectrum on a logarithmic grid.
    log_nu = np.log(freqs)
    budget = {
        "injected": a.l_inj,
        "synchrotron": trapz(freqs * lum["syn"], log_nu),
        "ssc": trapz(freqs * lum["ssc"], log_nu),
        "ec": trapz(freqs * lum["ec"], log_nu),
        "escape": volume * MEC2 * trapz(gamma * n, gamma) / t_esc,
    }
    return dict(gamma=gamma, n=n, freqs=freqs, lum=lum, budget=budget)


def observed(a, freqs, lum):
    """nu F_nu in the observer's frame: nu_obs = delta nu', nu F_nu = delta^4 nu' L'_nu' / (4 pi d^2)."""
    beta = tesmir.bofg(a.bulk_lorentz)
    delta = 1.0 / (a.bulk_lorentz * (1.0 - beta * math.cos(math.radians(a.theta))))
    d = a.distance * MPC
    return delta, delta * freqs, {k: delta**4 * freqs * v / (4.0 * math.pi * d * d) for k, v in lum.items()}


def write_outputs(a, result):
    os.makedirs(a.out, exist_ok=True)
    delta, nu_obs, nufnu = observed(a, result["freqs"], result["lum"])
    total = nufnu["syn"] + nufnu["ssc"] + nufnu["ec"]
    table = os.path.join(a.out, "sed.csv")
    with open(table, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["nu_obs_Hz", "nuFnu_syn_erg_cm2_s", "nuFnu_ssc_erg_cm2_s", "nuFnu_ec_erg_cm2_s", "nuFnu_total_erg_cm2_s"])
        for row in zip(nu_obs, nufnu["syn"], nufnu["ssc"], nufnu["ec"], total):
            w.writerow([f"{x:.6e}" for x in row])

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 5.5))
    floor = total.max() * 1e-7
    for key, label, style in (("syn", "synchrotron", "-"), ("ssc", "synchrotron self-Compton", "--"),
                              ("ec", "external Compton", ":")):
        if nufnu[key].max() > floor:
            ax.loglog(nu_obs, np.where(nufnu[key] > floor, nufnu[key], np.nan), style, label=label)
    ax.loglog(nu_obs, np.where(total > floor, total, np.nan), "k-", lw=2, alpha=0.6, label="total")
    ax.set_xlabel(r"observed frequency $\nu$ [Hz]")
    ax.set_ylabel(r"$\nu F_\nu$ [erg cm$^{-2}$ s$^{-1}$]")
    ax.set_title(f"Blob SED: R = {a.radius:.1e} cm, B = {a.bfield:g} G, $\\Gamma$ = {a.bulk_lorentz:g}, "
                 f"$\\delta$ = {delta:.1f}, d = {a.distance:g} Mpc", fontsize=10)
    ax.set_ylim(floor, total.max() * 5)
    ax.grid(True, which="major", alpha=0.3)
    ax.legend()
    plot = os.path.join(a.out, "sed.png")
    fig.tight_layout()
    fig.savefig(plot, dpi=120)
    plt.close(fig)
    return plot, table


def print_budget(budget):
    radiated = budget["synchrotron"] + budget["ssc"] + budget["ec"]
    out = radiated + budget["escape"]
    print("Energy balance (blob frame, erg/s):")
    print(f"  injected into electrons   {budget['injected']:.4e}")
    for key in ("synchrotron", "ssc", "ec"):
        print(f"  radiated, {key:<15} {budget[key]:.4e}")
    print(f"  carried off by escape     {budget['escape']:.4e}")
    print(f"  radiated + escaped        {out:.4e}  ({100 * (out / budget['injected'] - 1):+.2f} % of injected)")


def main(argv=None):
    a = parse_args(argv)
    print(f"tesmir blob model: {a.n_gamma} Lorentz factors x {a.n_freq} frequencies, "
          f"{a.duration:g} light-crossing times in steps of {a.dt:g}")
    result = run_model(a)
    plot, table = write_outputs(a, result)
    print_budget(result["budget"])
    print(f"Wrote {plot} and {table}")


if __name__ == "__main__":
    main()
