"""Fits the synthetic SEDs of tests/sed/synthetic.py (a high-peaked BL Lac,
the same in a bright host galaxy, a low-peaked BL Lac, a quasar with BLR and
torus, the same with a bright disk) from no starting values: the shape
gives the start (inference.guess), then the search and MIGRAD.  Prints, for
each, chi2/dof, the CPU time, how many independent starts reached the best
minimum, the physics flags, and each fitted parameter beside its guess, its
true value and the pull.
Run: .venv/bin/python scripts/fit_synthetic_classes.py [kind ...]
"""
import copy
import os
import sys
import time
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "sed"))

import tesmir_sed as ts  # noqa: E402
from synthetic import synthetic_sed  # noqa: E402
from tesmir_sed.inference.guess import guess_blob  # noqa: E402

SSC = ["b", "delta", "u_e", "p1", "p2", "gamma_break"]
CASES = {
    "hbl": ("ssc", SSC, (), {}),
    "hbl_host": ("ssc", [*SSC, "l_r"], (), {"host": True}),
    "lbl": ("ssc", SSC, (), {}),
    # with external Compton the peaks fix only B/delta and gamma_b delta: delta is given
    "fsrq": ("ec", ["b", "u_e", "p1", "p2", "gamma_break"], ("delta",), {}),
    "fsrq_disk": ("ec", ["b", "u_e", "p1", "p2", "gamma_break"], ("delta",), {"disk": True}),
}


def main(kinds):
    for kind in kinds:
        model, free, given, thermal = CASES[kind]
        data, truth = synthetic_sed(kind, 3)
        fixed = {"radius": truth.radius, "gamma_min": truth.electrons.gamma_min,
                 "gamma_max": truth.electrons.gamma_max}
        fixed.update({name: truth.parameters[name].value for name in given})
        # the photon fields of the truth (a disk among them) are the model's; the host is fitted from the shape
        fields = [copy.deepcopy(t) for t in truth.targets if t.name != "host"]
        t0 = time.process_time()
        extra = {"targets": fields, "r": truth.r} if fields else {}
        start = guess_blob(data, truth.z, kind=model, fixed=fixed, **extra, **thermal)
        if "l_r" in free:  # the host's luminosity from the shape's starlight
            l_r = data.shape(z=truth.z, host=True).host_l_r(start.luminosity_distance)
            start = ts.Blob(start.radius, start.b, start.electrons, delta=start.delta, z=start.z,
                            targets=[ts.HostGalaxy(l_r)])
        guessed = {name: start.parameters[name].value for name in free}
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            r = ts.fit(copy.deepcopy(start), data, free, strategy="global")
        seconds = time.process_time() - t0
        print(f"{kind}: chi2/dof = {r.chi2:.1f}/{r.dof}, valid {r.valid}, success {r.success}, "
              f"{r.n_evaluations} evaluations, {seconds:.1f} CPU s (guess included), "
              f"{r.starts_agreeing} of {r.starts} starts at the best minimum"
              + (f"; flags: {', '.join(p['flag'] for p in r.problems)}" if r.problems else ""))
        for name in free:
            true = truth.parameters[name].value
            pull = (r.values[name] - true) / r.errors[name]
            print(f"  {name:12s} guess {guessed[name]:10.4g}   fit {r.values[name]:11.4g} +- {r.errors[name]:9.3g}"
                  f"   true {true:11.4g}   pull {pull:+.2f}")


if __name__ == "__main__":
    main(sys.argv[1:] or list(CASES))
