"""Fits the synthetic SEDs of the three classes of tests/sed/synthetic.py
(a high-peaked BL Lac, a low-peaked BL Lac, a quasar with BLR and torus)
from no starting values: the shape gives the start (model.guess), then the
global search and MIGRAD.  Prints chi2/dof, each fitted parameter beside
its true value with the pull, and the time of each fit.
Run: .venv/bin/python scripts/fit_synthetic_classes.py
"""
import copy
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "sed"))

import tesmir_sed as ts  # noqa: E402
from tesmir_sed.model.guess import guess_blob  # noqa: E402
from synthetic import synthetic_sed  # noqa: E402

CASES = {
    "hbl": ("ssc", ["b", "delta", "u_e", "p1", "p2", "gamma_break"], ()),
    "lbl": ("ssc", ["b", "delta", "u_e", "p1", "p2", "gamma_break"], ()),
    # with external Compton the peaks fix only B/delta and gamma_b delta: delta is given
    "fsrq": ("ec", ["b", "u_e", "p1", "p2", "gamma_break"], ("delta",)),
}


def main():
    for kind, (model, free, given) in CASES.items():
        data, truth = synthetic_sed(kind, 3)
        fixed = {"radius": truth.radius, "gamma_min": truth.electrons.gamma_min,
                 "gamma_max": truth.electrons.gamma_max}
        fixed.update({name: truth.parameters[name].value for name in given})
        targets = [copy.deepcopy(t) for t in truth.targets]
        t0 = time.perf_counter()
        extra = {"targets": targets, "r": truth.r} if targets else {}
        start = guess_blob(data, truth.z, kind=model, fixed=fixed, **extra)
        r = ts.fit(copy.deepcopy(start), data, free, strategy="global", search_evaluations=800)
        seconds = time.perf_counter() - t0
        print(f"{kind}: chi2/dof = {r.chi2:.1f}/{r.dof}, valid {r.valid}, {r.n_evaluations} evaluations, "
              f"{seconds:.1f} s")
        for name in free:
            true = truth.parameters[name].value
            pull = (r.values[name] - true) / r.errors[name]
            print(f"  {name:12s} {r.values[name]:11.4g} +- {r.errors[name]:9.3g}   true {true:11.4g}   pull {pull:+.2f}")


if __name__ == "__main__":
    main()
