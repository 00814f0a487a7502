"""A homogeneous spherical blob of relativistic electrons in a tangled
magnetic field, radiating synchrotron, synchrotron self-Compton and
external-Compton light, seen from Earth.

Blob frame (primed) quantities are CGS.  The blob moves towards us with
Doppler factor delta, given directly or as delta = 1/(Gamma (1 - beta cos
theta)); it lies at redshift z, at the luminosity distance of an astropy
cosmology (Planck18 by default).  Observed frequencies are
nu = delta nu'/(1 + z), and nu F_nu = delta^4 nu' L'_nu' / (4 pi d_L^2).

The radiative processes (synchrotron, SSC, external Compton on each
target, internal and external pair production, EBL absorption, thermal
components) are objects of one registry (tesmir_sed.processes); the blob
combines them: each emission escapes the sphere with the uniform-sphere
escape probability of its own absorption plus the internal pair opacity
(tesmir_sed.processes.transfer), is boosted to Earth, and is absorbed on the
way by the external absorbers.
"""
from __future__ import annotations

import inspect
import math
import os
from collections.abc import Iterable, Mapping
from types import MappingProxyType
from typing import Any

import numpy as np
from numpy.typing import ArrayLike

from .. import _checks, kernels
from ..constants import MEC2, NU_B_PER_GAUSS, C, H
from ..io import schema as _schema
from ..io import toml_files as _toml
from ..processes import (
    SWITCHES,
    Emission,
    EvaluationState,
    ExternalAbsorption,
    GalaxyEmission,
    InternalAbsorption,
    processes_of,
)
from ..processes.synchrotron import seed_grid
from ..processes.transfer import escape_probability, mean_energy_density
from . import _powerlaw
from . import cosmology as _cosmology
from . import electrons as _electrons
from . import kinematics as _kinematics
from . import protons as _protons
from . import targets as _targets
from .parameters import Declared, Parameter, ParameterGroup, Parameters, Tie, suggest, tie_order
from .sed import SED

# A dimensional input: a float in the documented CGS unit, or an astropy Quantity
Number = float | Any

# The electrons' grid density at accuracy 1 (points per decade; the seed
# photons' is tesmir_sed.processes.synchrotron.SEED_PPD), chosen so that every
# component is within 1 % of its value on grids 4 times finer (tested).
ELECTRON_PPD = 16
# accuracy multiplies the grid densities; beyond 16 the grids cost minutes
ACCURACY_RANGE = (0.25, 16.0)
# The [protons] table's former list of hadronic processes, by the names of
# their switches (files written before each process had its own)
LEGACY_PROTON_PROCESSES = {"synchrotron": "proton_synchrotron", "pp": "pp", "photomeson": "photomeson",
                           "bethe_heitler": "bethe_heitler"}
# A luminosity distance from 1 cm (d_L^2 stays a normal float, fluxes finite)
# to beyond the horizon; a distance from the black hole from 1 cm (a point
# source's field L/(4 pi r^2 c) stays finite) to 1e30 cm.
DISTANCE_RANGE = (1.0, 1e32)
R_RANGE = (1.0, 1e30)
MIN_Z = 1e-20  # d_L = 1.3e8 cm


class Blob(ParameterGroup):
    """A synchrotron self-Compton (and external-Compton) blob.

    Parameters
    ----------
    radius : float or Quantity
        R, cm.
    b : float or Quantity
        Magnetic field, G.
    electrons : tesmir_sed.electrons.ElectronSpectrum
        The electrons' spectrum (blob frame).
    delta : float, optional
        Doppler factor; or give `gamma_bulk` and `theta` (degrees).  With
        `theta` too, Gamma follows from both (the smaller of the two that
        give delta at theta; delta must not exceed 1/sin theta); alone,
        Gamma = delta.
    z : float
        Redshift.  At z = 0 (a source not in the Hubble flow) give `distance`.
    distance : float or Quantity, optional
        Luminosity distance (cm) instead of the cosmology's; needed at z = 0.
    cosmology : astropy Cosmology or str
        An astropy cosmology or the name of one of its realizations
        (default "Planck18").
    accuracy : float
        Multiplies the grid densities and the external fields' ray counts
        (1: each component within 1 % of four times finer), in [0.25, 16];
        below 1 the synchrotron keeps the grid of accuracy 1 (measured
        figures per accuracy: docs/physics.rst, "Reading the spectra").
    r : float or Quantity, optional
        Distance from the black hole (cm), needed with `targets`.
    targets : list of tesmir_sed.targets.Target
        External photon fields for external Compton, and the host galaxy
        (tesmir_sed.model.host.HostGalaxy, no photon field: needs no r).
    constraints : list of str, optional
        Orderings a fit keeps, "a >= b" with parameter names (default: those
        of the electron spectrum, e.g. "electrons.p2 >= electrons.p1").
    protons : tesmir_sed.model.protons.ProtonSpectrum, optional
        Relativistic protons (blob frame) and their hadronic processes.
    **switches : bool or str or None
        The processes' own options, each declared by its process
        (tesmir_sed.processes.SWITCHES), by name: ``ebl`` (an EBL model of
        tesmir_sed.processes.ebl.MODELS, or None; default "dominguez"),
        ``gamma_gamma`` (internal pair absorption; True),
        ``external_gamma_gamma`` (pair absorption on the targets' photons
        along the jet; False), ``thermal`` (the disk's and the torus's own
        light as components "disk" and "torus"; True), and with protons
        ``proton_synchrotron``, ``pp``, ``photomeson`` and ``bethe_heitler``
        (True).  Read and set as attributes (``blob.thermal = False``).

    Attributes
    ----------
    parameters : Parameters
        Every parameter of the model (the blob's, its electrons', its
        targets'), by qualified name.
    electrons : ElectronSpectrum
    targets : list of Target
    cosmology : astropy Cosmology
    options : dict
        The processes' switches by name (read-only; set them as attributes).

    Raises
    ------
    ValueError
        Any argument out of its domain or of the wrong kind, named, before
        anything is built.

    Examples
    --------
    >>> import astropy.units as u
    >>> import tesmir_sed as ts
    >>> e = ts.electrons.BrokenPowerLaw("u_e", 1e-2, gamma_min=1e2, gamma_max=1e6,
    ...                                 p1=2.0, p2=3.5, gamma_break=3e4)
    >>> blob = ts.Blob(1e16 * u.cm, 0.1 * u.G, e, delta=20.0, z=0.0308)
    >>> sed = blob.sed([1e15, 1e25])                      # doctest: +SKIP
    """

    owner = "blob"
    # from 1 cm (smaller, the volume and the light-crossing time underflow
    # towards zero: an SED of zeros) to 1e30 cm
    radius = Declared("cm", (1.0, 1e30), (1e8, 1e22), log10=True, doc="blob radius R", positive=True)
    # from 1e-20 G (B^2/(8 pi) a normal float) to 1e8 G
    b = Declared("G", (1e-20, 1e8), (1e-6, 1e4), log10=True, doc="magnetic field B", positive=True)
    z = Declared("", (0.0, 1100.0), (0.0, 20.0), doc="redshift")
    r = Declared("cm", R_RANGE, (1e12, 1e24), log10=True, doc="distance from the black hole")
    # The frame: delta (and optionally theta), or gamma_bulk and theta, as
    # given; the others are derived.  delta read-only when derived from
    # gamma_bulk and theta.  Gamma, with delta and theta given, the smaller
    # Gamma that gives that delta at that angle; with only delta given, the
    # usual choice Gamma = delta.  theta in degrees; with only delta given,
    # the angle at which Gamma = delta (1/Gamma); at most 90 deg with delta.
    delta = Declared("", (1.0, 1e4), (1.0, 1e3), doc="Doppler factor", otherwise=lambda blob: blob.doppler)
    gamma_bulk = Declared("", (1.0, 1e4), (1.0, 1e3), doc="bulk Lorentz factor",
                          otherwise=lambda blob: blob._derived_gamma_bulk())
    theta = Declared("deg", (0.0, 180.0), (0.0, 90.0), doc="viewing angle",
                     otherwise=lambda blob: blob._derived_theta())

    def __init__(self, radius: Number, b: Number, electrons: _electrons.ElectronSpectrum, *,
                 delta: Number | None = None, gamma_bulk: Number | None = None, theta: Number | None = None,
                 z: Number = 0.0, distance: Number | None = None, cosmology: Any = None, accuracy: float = 1.0,
                 r: Number | None = None, targets: Iterable[_targets.Target] = (),
                 constraints: Iterable[str] | None = None, protons: _protons.ProtonSpectrum | None = None,
                 **switches: Any) -> None:
        if not isinstance(electrons, _electrons.ElectronSpectrum):
            raise ValueError("electrons: must be a spectrum of tesmir_sed.electrons, "
                             f"got {type(electrons).__name__}")
        if (delta is None) == (gamma_bulk is None):
            raise ValueError("delta: give either delta (and optionally theta), or gamma_bulk and theta")
        if gamma_bulk is not None and theta is None:
            raise ValueError("theta: needed with gamma_bulk")
        for name in switches:
            if name not in SWITCHES:
                raise ValueError(f"{name}: unknown keyword{suggest(name, SWITCHES)} (the processes' options: "
                                 f"{', '.join(SWITCHES)})")
        options = {name: s.check(switches.get(name, s.default)) for name, s in SWITCHES.items()}
        targets = list(targets)
        for t in targets:
            if not isinstance(t, _targets.Target):
                raise ValueError(f"targets: must be targets of tesmir_sed.targets (e.g. targets.CMB()), "
                                 f"got {t!r}")
        names = [t.name for t in targets]
        if len(set(names)) != len(names):
            raise ValueError("targets: two targets of the same kind")
        if any(t.photon_field for t in targets) and r is None:
            raise ValueError("r: the blob's distance from the black hole is needed with targets")
        if protons is not None and not isinstance(protons, _protons.ProtonSpectrum):
            raise ValueError("protons: must be a spectrum of tesmir_sed.model.protons, "
                             f"got {type(protons).__name__}")
        self.electrons = electrons
        self.protons = protons
        self.targets = targets
        self._options = options
        self.accuracy = _checks.positive_scalar(accuracy, "accuracy")
        if not ACCURACY_RANGE[0] <= self.accuracy <= ACCURACY_RANGE[1]:
            raise ValueError(f"accuracy: must be in [{ACCURACY_RANGE[0]:g}, {ACCURACY_RANGE[1]:g}], "
                             f"got {self.accuracy!r}")
        self.cosmology = _cosmology.resolve(cosmology)
        self._fixed_distance = None
        if distance is not None:
            self._fixed_distance = _checks.within(_checks.positive_scalar(distance, "distance", "cm"), "distance",
                                                  *DISTANCE_RANGE, "cm")
        self._adopt("radius")
        self._adopt("b")
        if delta is not None:
            self._adopt("delta")
            if theta is not None:  # Gamma then follows from delta and theta
                self._adopt("theta", domain=(0.0, 90.0))
        else:
            self._adopt("gamma_bulk")
            self._adopt("theta")
        self._adopt("z")
        if r is not None:
            self._adopt("r")
        values = dict(radius=radius, b=b, z=z)
        if r is not None:
            values["r"] = r
        if delta is not None:
            values["delta"] = delta
            if theta is not None:
                values["theta"] = theta
        else:
            values.update(gamma_bulk=gamma_bulk, theta=theta)
        ParameterGroup.set(self, **values)
        self.constraints: list[str] = []
        for text in (constraints if constraints is not None else
                     [f"electrons.{a} {op} electrons.{b}" for a, op, b in electrons.orderings]
                     + [f"protons.{a} {op} protons.{b}" for a, op, b in (protons.orderings if protons else ())]):
            self.add_constraint(text)

    # -- the processes' switches ------------------------------------------
    @property
    def options(self) -> Mapping[str, Any]:
        """The processes' switches by name (tesmir_sed.processes.SWITCHES), read-only."""
        return MappingProxyType(self._options)

    def __getattr__(self, name: str) -> Any:
        # a switch reads as an attribute (blob.thermal); only called for names
        # the instance and its class do not have
        options = self.__dict__.get("_options")
        if options is not None and name in options:
            return options[name]
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    def __setattr__(self, name: str, value: Any) -> None:
        if name in SWITCHES:  # a switch, checked as the constructor checks it
            self._options[name] = SWITCHES[name].check(value)
        else:
            super().__setattr__(name, value)

    # -- parameters ---------------------------------------------------------
    def _parts(self):
        protons = {"protons": self.protons} if self.protons is not None else {}
        return {"blob": self, "electrons": self.electrons, **protons, **{t.owner: t for t in self.targets}}

    @property
    def parameters(self) -> Parameters:
        """Every parameter of the model, the blob's, its electrons' and its
        targets', by qualified name (``blob.radius``, ``electrons.p1``,
        ``targets.blr.radius``) with short aliases where unambiguous.  The
        objects are the model's own: a changed bound or frozen flag holds for
        fits."""
        return Parameters([p for part in self._parts().values() for p in part.parameter_list])

    def _validate(self, new):
        if new["z"] < MIN_Z and self._fixed_distance is None:
            if new["z"] == 0:
                # a source at z = 0 (in our Galaxy, or a neighbour) is not in the
                # Hubble flow: its redshift says nothing of its distance
                raise ValueError(f"distance: needed at z = {new['z']!r}, where the redshift gives no luminosity "
                                 f"distance; give distance= (cm or a Quantity), or a redshift z of at least "
                                 f"{MIN_Z:g}")
            # smaller, d_L^2 underflows and fluxes become infinite
            raise ValueError(f"z: must be at least {MIN_Z:g} for a luminosity distance (or give distance=), "
                             f"got {new['z']!r}")
        if "delta" in new and "theta" in new:
            _kinematics.gamma_from_doppler(new["delta"], new["theta"])
        if self._fixed_distance is None and new["z"] != self._params["z"].value:
            d_l = self._distance_at(new["z"])
            if not (d_l >= DISTANCE_RANGE[0] and math.isfinite(d_l * d_l)):
                # a cosmology that loses precision at tiny z (non-flat ones give 0 there)
                raise ValueError(f"z: {new['z']!r} is at a luminosity distance of {d_l:g} cm in this cosmology "
                                 f"(d_L^2 must be finite and d_L at least {DISTANCE_RANGE[0]:g} cm)")

    def set(self, **values: Any) -> None:
        """Sets parameters of the blob, its electrons or its targets.

        Tied parameters follow, in the order of their dependencies (a tie
        reading another tied parameter reads its new value).  Everything is
        checked before anything changes.

        Parameters
        ----------
        **values : float or Quantity
            By qualified or short name (``b=0.1``,
            ``**{"targets.blr.xi": 0.05}``, ``blr_xi=0.05``), in the
            parameter's unit or as a Quantity of its physical type.

        Raises
        ------
        ValueError
            An unknown, ambiguous or tied name, or a value outside its
            domain or of another physical type, named.
        """
        parts = self._parts()
        for owner, vals in self._new_state(values).items():
            for k, v in vals.items():
                parts[owner]._params[k].value = v

    def trial_values(self, **values: Any) -> dict[str, float]:
        """The parameters as :meth:`set` would leave them, the blob unchanged.

        Parameters
        ----------
        **values : float or Quantity
            As for :meth:`set`.

        Returns
        -------
        dict
            {qualified name: value} of every parameter, ties followed.

        Raises
        ------
        ValueError
            Where :meth:`set` would refuse.
        """
        new = self._new_state(values)
        return {p.qualified_name: new.get(p.owner, {}).get(p.name, p.value)
                for p in self.parameters._by_name.values()}

    def _new_state(self, values) -> dict:
        """{owner: {short name: value}} of the parts `values` and the ties
        change, checked."""
        params = self.parameters
        by_part: dict[str, dict] = {}
        for key, v in values.items():
            p = params.resolve(key)
            if p.tie is not None:
                raise ValueError(f"{p.qualified_name}: tied to {p.tie!r}; untie it (tie(name, None)) to set it")
            by_part.setdefault(p.owner, {})[p.name] = v
        parts = self._parts()
        new = {owner: parts[owner].checked(v) for owner, v in by_part.items()}
        tied = tie_order(params)
        if tied:
            def lookup(name):
                q = params.resolve(name)
                return new.get(q.owner, {}).get(q.name, q.value)

            for p in tied:
                v = Tie(str(p.tie)).evaluate(lookup)
                part_new = new.setdefault(p.owner, {k: q.value for k, q in parts[p.owner]._params.items()})
                part_new[p.name] = v
                new[p.owner] = parts[p.owner].checked(part_new)
        return new

    def tie(self, name: str, expression: str | None) -> None:
        """Ties a parameter to an expression of others, or unties it.

        A tied parameter is never varied by a fit; it follows.  Ties may read
        tied parameters, but never in a cycle.

        Parameters
        ----------
        name : str
            The parameter (qualified or short name).
        expression : str or None
            E.g. ``"electrons.p1 + 1"`` (see :class:`Tie`); None unties.

        Raises
        ------
        ValueError
            An expression that cannot be read, that reads the parameter
            itself, closes a cycle, or gives a value outside the domain.
        """
        p = self.parameters.resolve(name)
        if expression is None:
            p.tie = None
            return
        t = Tie(expression)
        params = self.parameters
        names = [params.resolve(n).qualified_name for n in t.names]
        if p.qualified_name in names:
            raise ValueError(f"{p.qualified_name}: a tie cannot refer to the parameter itself")
        old = p.tie
        p.tie = expression
        try:
            self.set()
        except ValueError:
            p.tie = old
            raise

    def add_constraint(self, text: str) -> None:
        """Adds an ordering between two parameters that fits keep (by fitting
        the difference with a bound at zero).

        Parameters
        ----------
        text : str
            ``"a >= b"`` or ``"a <= b"`` with parameter names.

        Raises
        ------
        ValueError
            Another form, an unknown name, a parameter ordered against
            itself, or an ordering that closes a cycle with the others (they
            would all be equal).
        """
        parts = str(text).split()
        if len(parts) != 3 or parts[1] not in (">=", "<="):
            raise ValueError(f"constraints: {text!r} is not of the form 'a >= b'")
        params = self.parameters
        a, b = params.resolve(parts[0]), params.resolve(parts[2])
        hi, lo = (a, b) if parts[1] == ">=" else (b, a)
        if hi is lo:
            raise ValueError(f"constraints: {text!r} orders {hi.qualified_name} against itself")
        canonical = f"{hi.qualified_name} >= {lo.qualified_name}"
        if canonical in self.constraints:
            return
        # a >= b >= ... >= a would pin them all equal: refused, the cycle named
        below: dict[str, list[str]] = {}
        for c in self.constraints:
            h, _, low = c.split()
            below.setdefault(h, []).append(low)

        def path_down(frm, to, seen):
            if frm == to:
                return [to]
            for nxt in below.get(frm, []):
                if nxt not in seen:
                    seen.add(nxt)
                    rest = path_down(nxt, to, seen)
                    if rest:
                        return [frm] + rest
            return None

        back = path_down(lo.qualified_name, hi.qualified_name, set())
        if back:
            raise ValueError(f"constraints: {text!r} contradicts the others: "
                             f"{' >= '.join([hi.qualified_name] + back)} would force them all equal")
        self.constraints.append(canonical)

    def orderings(self) -> list[tuple[Parameter, Parameter]]:
        """The constraints as (higher, lower) parameter pairs."""
        params = self.parameters
        out = []
        for text in self.constraints:
            hi, _, lo = text.split()
            out.append((params.resolve(hi), params.resolve(lo)))
        return out

    # -- frame -------------------------------------------------------------
    @property
    def doppler(self) -> float:
        """The Doppler factor delta."""
        if "delta" in self._params:
            return self._params["delta"].value
        return _kinematics.doppler_factor(self._params["gamma_bulk"].value, self._params["theta"].value)

    def _derived_gamma_bulk(self) -> float:
        """Gamma of a blob given by delta: with theta, the smaller Gamma that
        gives that delta at that angle; alone, Gamma = delta."""
        if "theta" in self._params:
            return _kinematics.gamma_from_doppler(self._params["delta"].value, self._params["theta"].value)
        return self._params["delta"].value

    def _derived_theta(self) -> float:
        """The viewing angle (deg) of a blob given by delta alone: where Gamma = delta."""
        return math.degrees(math.acos(_kinematics.viewing_cosine(self.gamma_bulk, self.doppler)))

    def _observer_cosine_blob_frame(self):
        """Cosine, in the blob frame, of the direction to the observer."""
        gam = self.gamma_bulk
        beta = _kinematics.beta(gam)
        if "theta" in self._params:
            c = math.cos(math.radians(self._params["theta"].value))
        else:  # Gamma = delta: the angle that gives delta
            c = _kinematics.viewing_cosine(gam, self.doppler)
        return (c - beta) / (1.0 - beta * c)

    @property
    def luminosity_distance(self) -> float:
        """d_L in cm: the distance given, else the cosmology's at z."""
        if self._fixed_distance is not None:
            return self._fixed_distance
        return self._distance_at(self._params["z"].value)

    def _distance_at(self, z) -> float:
        # kept for the last (cosmology, z): a fit asks for the same one at every step
        key = (id(self.cosmology), z)
        cached = self.__dict__.get("_distance_cache")
        if cached is None or cached[0] != key:
            self._distance_cache = (key, float(self.cosmology.luminosity_distance(z).to_value("cm")), self.cosmology)
        return self._distance_cache[1]

    @property
    def volume(self) -> float:
        """4/3 pi R^3, cm^3."""
        return 4.0 / 3.0 * math.pi * self.radius**3

    # -- radiation in the blob frame ---------------------------------------
    @property
    def processes(self):
        """The radiative processes of this blob, from the registry."""
        return processes_of(self)

    def state(self, g: np.ndarray | None = None, n: np.ndarray | None = None) -> EvaluationState:
        """The numbers and arrays one evaluation hands the processes.

        Parameters
        ----------
        g, n : ndarray, optional
            Lorentz factors and N(gamma) (cm^-3) of the electrons (default:
            :meth:`electron_grid`, made read-only).

        Returns
        -------
        EvaluationState
        """
        if g is None:
            g, n = self.electron_grid()
            n.setflags(write=False)  # the kernels then check it once (tesmir_sed.kernels)
        assert n is not None
        return EvaluationState(
            b=self.b, radius=self.radius, volume=self.volume, accuracy=self.accuracy, theta=self.theta,
            z=self._params["z"].value, r=self._params["r"].value if "r" in self._params else None,
            distance=self.luminosity_distance, gamma_bulk=self.gamma_bulk,
            observer_cosine=self._observer_cosine_blob_frame(), options=self.options, targets=tuple(self.targets),
            protons=self.protons, gamma=g, n=n, processes=tuple(processes_of(self)))

    def electron_grid(self) -> tuple[np.ndarray, np.ndarray]:
        """The electrons as the kernels read them.

        Returns
        -------
        gamma, n : ndarray
            Lorentz factors (ELECTRON_PPD times `accuracy` points per decade)
            and N(gamma), cm^-3 per unit gamma.
        """
        g = self.electrons.cached_grid(ELECTRON_PPD * self.accuracy)
        return g, self.electrons.density(g, self.b)

    def synchrotron_grid(self, g: np.ndarray | None = None,
                         n: np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """The blob's synchrotron on the grid of its seed photons
        (tesmir_sed.processes.synchrotron.seed_grid).

        Parameters
        ----------
        g, n : ndarray, optional
            Lorentz factors and N(gamma), cm^-3 (default:
            :meth:`electron_grid`).

        Returns
        -------
        nu, j, alpha : ndarray
            nu' (Hz), emissivity j' (erg s^-1 cm^-3 Hz^-1 sr^-1) and
            absorption coefficient alpha' (cm^-1).
        """
        if g is None:
            g, n = self.electron_grid()
        return seed_grid(g, n, self.b, self.accuracy)

    def synchrotron_field(self, g: np.ndarray | None = None,
                          n: np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray]:
        """The blob's own synchrotron photons, volume averaged.

        Returns
        -------
        nu, u_nu : ndarray
            nu' (Hz) as :meth:`synchrotron_grid` and u'_nu' (erg cm^-3 Hz^-1).
        """
        nu, j, a = self.synchrotron_grid(g, n)
        return nu, mean_energy_density(j, a, self.radius)


    def loss_rates(self, g: np.ndarray | None = None, n: np.ndarray | None = None) -> dict[str, np.ndarray]:
        """The electrons' energy-loss rates.

        Parameters
        ----------
        g, n : ndarray, optional
            Lorentz factors and N(gamma) (cm^-3) of the electrons that
            scatter their own light (default: :meth:`electron_grid`).

        Returns
        -------
        dict
            -dgamma/dt (s^-1) on `g`, one entry per emitting process
            ("synchrotron", "ssc", "ec_<target>").
        """
        state = self.state(g, n)
        out = {}
        for p in state.processes:
            if isinstance(p, Emission):
                rate = p.loss_rate(state, state.gamma)
                if rate is not None:
                    out[p.name] = rate
        return out

    def luminosities(self, nu_blob: ArrayLike, state: EvaluationState | None = None) -> dict[str, np.ndarray]:
        """Blob-frame luminosities of each blob-frame emission.

        Parameters
        ----------
        nu_blob : array_like or Quantity
            Blob-frame frequencies nu', Hz (or a Quantity of frequency,
            energy or wavelength), inside the kernels' range.
        state : EvaluationState, optional
            The evaluation state, when the caller has one already.

        Returns
        -------
        dict of ndarray
            erg s^-1 Hz^-1, shaped as `nu_blob`: emitted ("<name>_emitted",
            4 pi j V), escaping without pair absorption ("<name>_unabsorbed")
            and escaping ("<name>"); and the internal pair-production optical
            depth across the blob ("tau_internal").
        """
        given: np.ndarray = _checks.within(_checks.positive_values(nu_blob, "nu_blob", unit="Hz"), "nu_blob",
                                           *kernels.FREQUENCY_RANGE, "Hz")
        shape = given.shape
        nu = np.ascontiguousarray(given, dtype=float).ravel()
        state = state or self.state()
        procs = state.processes
        kappa = np.zeros_like(nu)
        for p in procs:
            if isinstance(p, InternalAbsorption):
                kappa = kappa + p.opacity(state, nu)
        two_r = 2.0 * self.radius
        four_pi_v = 4.0 * math.pi * self.volume
        escape_pairs = None  # the pair opacity's escape probability, shared by every emission without absorption
        out = {}
        for p in procs:
            if not isinstance(p, Emission):
                continue
            j, alpha = p.emissivity(state, nu)
            emitted = four_pi_v * j
            out[p.name + "_emitted"] = emitted
            if alpha is None:
                if escape_pairs is None:
                    escape_pairs = escape_probability(two_r * kappa)
                out[p.name + "_unabsorbed"] = emitted
                out[p.name] = emitted * escape_pairs
            else:
                out[p.name + "_unabsorbed"] = emitted * escape_probability(two_r * alpha)
                out[p.name] = emitted * escape_probability(two_r * (alpha + kappa))
        out["tau_internal"] = two_r * kappa
        return {k: v.reshape(shape) for k, v in out.items()}

    # -- observed spectrum -------------------------------------------------
    def sed(self, nu_obs: ArrayLike) -> SED:
        """The spectrum seen from Earth.

        nu F_nu = delta^4 nu' L'_nu' / (4 pi d_L^2) at nu' = nu (1 + z)/delta,
        absorbed on the way by the EBL and the targets' photons; the host
        galaxy's and the nucleus' thermal light are added in the galaxy frame.

        Parameters
        ----------
        nu_obs : array_like or Quantity
            Observed frequencies, Hz (or a Quantity of frequency, energy or
            wavelength), any shape.

        Returns
        -------
        SED
            nu F_nu in erg cm^-2 s^-1, total and per component, absorbed and
            not, with the optical depths, shaped as `nu_obs`.

        Raises
        ------
        ValueError
            A frequency that is not finite and positive, or that falls
            outside the kernels' range in the blob frame, named.
        """
        given: np.ndarray = _checks.positive_values(nu_obs, "nu_obs", unit="Hz")
        shape = given.shape
        nu_o = given.ravel()
        z, delta = self._params["z"].value, self.doppler
        nu_blob = nu_o * (1.0 + z) / delta
        lo, hi = kernels.FREQUENCY_RANGE
        outside = np.flatnonzero((nu_blob < lo) | (nu_blob > hi))
        if outside.size:
            i = outside[0]
            raise ValueError(f"nu_obs: {nu_o[i]:g} Hz is {nu_blob[i]:g} Hz in the blob frame (z = {z:g}, "
                             f"delta = {delta:g}), outside the kernels' [{lo:g}, {hi:g}] Hz")
        state = self.state()
        lum = self.luminosities(nu_blob, state)
        d_l = state.distance
        scale = delta**4 * nu_blob / (4.0 * math.pi * d_l * d_l)
        procs = state.processes
        tau_ebl = np.zeros_like(nu_o)
        tau_ext: Any = 0  # a number until an absorber gives an array
        for p in procs:
            if isinstance(p, ExternalAbsorption):
                if p.intergalactic:
                    tau_ebl = tau_ebl + p.optical_depth(state, nu_o)
                else:
                    tau_ext = tau_ext + p.optical_depth(state, nu_o)
        tau_ext = tau_ext + np.zeros_like(nu_o)
        absorption = np.exp(-(tau_ebl + tau_ext))
        components, unabsorbed = {}, {}
        for p in procs:
            if isinstance(p, Emission):
                components[p.name] = (scale * lum[p.name] * absorption).reshape(shape)
                unabsorbed[p.name] = (scale * lum[p.name + "_unabsorbed"]).reshape(shape)
            elif isinstance(p, GalaxyEmission):
                nu_g = nu_o * (1.0 + z)
                flux = nu_g * p.luminosity(state, nu_g) / (4.0 * math.pi * d_l * d_l)
                components[p.name] = (flux * absorption).reshape(shape)
                unabsorbed[p.name] = flux.reshape(shape)
        return SED(nu=given, components=components, unabsorbed=unabsorbed,
                   tau_internal=lum["tau_internal"].reshape(shape), tau_ebl=tau_ebl.reshape(shape),
                   tau_external=tau_ext.reshape(shape),
                   meta={"z": z, "delta": delta, "d_L_cm": d_l, "ebl": self.options["ebl"] or "none"})

    # -- energetics --------------------------------------------------------
    def energetics(self, t_esc: Number | None = None, protons_per_electron: float = 1.0) -> dict[str, Any]:
        """Energy densities, jet powers and cooling Lorentz factors, as astropy
        Quantities.

        Powers of one jet carried by the blob, P = pi R^2 Gamma^2 beta c u with
        blob-frame energy densities u (Celotti & Ghisellini 2008; Gamma = delta
        when only delta is given): ``P_e`` (electrons), ``P_b`` (field),
        ``P_p`` (cold protons, `protons_per_electron` of them per electron: 1
        for a pure proton-electron jet, less with pairs; plus the relativistic
        protons, ``u_p_relativistic``, when the blob has them), ``P_rad`` (the
        radiation, u = L'/(4 pi R^2 c), L' the blob-frame luminosity escaping
        in all components), ``P_jet`` = P_e + P_b + P_p.  ``u_e_over_u_b`` is
        the equipartition ratio.  For an escape time `t_esc` (s, default R/c),
        ``gamma_cool_synchrotron`` and ``gamma_cool_total``, where the cooling
        time gamma/abs(gdot), summed over every emitting process (synchrotron,
        SSC, external Compton), equals t_esc.  :meth:`energetics_table` gives
        the same as an astropy Table.

        Parameters
        ----------
        t_esc : float or Quantity, optional
            Escape time, s (default R/c).
        protons_per_electron : float
            Cold protons per electron, >= 0 (1: a proton-electron jet).

        Returns
        -------
        dict of Quantity
            n_e, u_e, u_b, u_p (blob frame), u_e_over_u_b, L_blob, P_e, P_b,
            P_p, P_rad, P_jet, gamma_bulk, t_esc, gamma_cool_synchrotron,
            gamma_cool_total.

        Raises
        ------
        ValueError
            A negative or non-finite `protons_per_electron`, or a `t_esc`
            that is not positive (or below 1e-30 s), named.
        """
        import astropy.units as u

        from ..constants import M_P
        from ..processes.synchrotron import synchrotron_loss_rate

        f_p = _checks.non_negative_scalar(protons_per_electron, "protons_per_electron")
        g, n = self.electron_grid()
        n_e = _powerlaw.integral(g, n)
        u_e = MEC2 * _powerlaw.integral(g, n, k=1.0)
        u_b = self.b**2 / (8 * math.pi)
        u_p = f_p * n_e * M_P * C * C
        extra = {}
        if self.protons is not None:  # the relativistic protons, rest energy included as for u_e
            gp = self.protons.cached_grid(ELECTRON_PPD * self.accuracy)
            np_ = self.protons.density(gp, self.b)
            u_p_rel = self.protons.rest_energy * _powerlaw.integral(gp, np_, k=1.0)
            u_p += u_p_rel
            extra = {"n_p": _powerlaw.integral(gp, np_) / u.cm**3, "u_p_relativistic": u_p_rel * u.erg / u.cm**3}
        gam = self.gamma_bulk
        beta = _kinematics.beta(gam)
        area = math.pi * self.radius**2 * gam * gam * beta * C
        t = self.radius / C if t_esc is None else _checks.positive_scalar(t_esc, "t_esc", "s")
        if t < 1e-30:
            raise ValueError(f"t_esc: {t!r} s is too short to compare with cooling times")
        rates = self.loss_rates(g, n)
        per_gamma = float(synchrotron_loss_rate(1.0, self.b)) * t  # 0 when B^2 underflows: no cooling
        gamma_syn = 1.0 / per_gamma if per_gamma > 0 else math.inf
        total = sum(rates.values())
        # t_cool = gamma/|gdot| falls with gamma; find where it crosses t_esc
        t_cool = g / total
        if t_cool[-1] > t:
            gamma_tot = np.inf
        elif t_cool[0] < t:
            gamma_tot = g[0]
        else:
            gamma_tot = float(np.exp(np.interp(-math.log(t), -np.log(t_cool), np.log(g))))
        # blob-frame luminosity escaping in all components
        nu_b = max(NU_B_PER_GAUSS * self.b, kernels.FREQUENCY_RANGE[0])  # nothing that counts below 1e-10 Hz
        nu = np.geomspace(nu_b, 10 * g[-1] * MEC2 / H, 400)
        lum = self.luminosities(nu)
        emitted = sum(v for k, v in lum.items() if not k.endswith(("_emitted", "_unabsorbed")) and k != "tau_internal")
        l_blob = float(np.trapezoid(emitted * nu, np.log(nu)))
        u_rad = l_blob / (4 * math.pi * self.radius**2 * C)
        erg_cm3, erg_s, one = u.erg / u.cm**3, u.erg / u.s, u.dimensionless_unscaled
        return {
            "n_e": n_e / u.cm**3,
            "u_e": u_e * erg_cm3,
            "u_b": u_b * erg_cm3,
            "u_p": u_p * erg_cm3,
            **extra,
            "u_e_over_u_b": u_e / u_b * one,
            "L_blob": l_blob * erg_s,
            "P_e": area * u_e * erg_s,
            "P_b": area * u_b * erg_s,
            "P_p": area * u_p * erg_s,
            "P_rad": area * u_rad * erg_s,
            "P_jet": area * (u_e + u_b + u_p) * erg_s,
            "gamma_bulk": gam * one,
            "t_esc": t * u.s,
            "gamma_cool_synchrotron": gamma_syn * one,
            "gamma_cool_total": gamma_tot * one,
        }

    def energetics_table(self, t_esc: Number | None = None, protons_per_electron: float = 1.0) -> Any:
        """:meth:`energetics` as an astropy Table, columns quantity, value
        and unit (arguments as there)."""
        from astropy.table import Table

        en = self.energetics(t_esc, protons_per_electron)
        return Table({"quantity": list(en), "value": [q.value for q in en.values()],
                      "unit": [q.unit.to_string() for q in en.values()]})

    # -- files -------------------------------------------------------------
    def to_dict(self) -> dict[str, Any]:
        """The blob's whole state as nested dicts for TOML.

        Returns
        -------
        dict
            Tables blob, electrons, targets (if any) and options; a parameter
            is a number, or a table {value, min, max, free, tie} where its
            fit bounds, its frozen flag or its tie differ from the defaults.
        """
        d = {"blob": _entries(self._params), "electrons": {}, "options": {}}
        if self._fixed_distance is not None:
            d["blob"]["distance"] = self._fixed_distance
        e = self.electrons
        d["electrons"] = {"kind": e.kind, "norm": e.norm, **_entries(e._params)}
        if isinstance(e, _electrons.Tabulated):
            d["electrons"].update(gamma=e._gamma.tolist(), n=e._n.tolist())
        if self.protons is not None:
            p = self.protons
            d["protons"] = {"kind": p.kind, "norm": p.norm, **_entries(p._params)}
        if self.targets:
            d["targets"] = {t.name: {**_entries(t._params), **t.option_values()} for t in self.targets}
        options: dict[str, Any] = {name: s.to_file(self._options[name]) for name, s in SWITCHES.items()
                                   if s.applies(self)}
        options.update(accuracy=self.accuracy, cosmology=_cosmology.to_toml(self.cosmology),
                       constraints=list(self.constraints))
        d["options"] = {k.name: options[k.name] for k in _schema.option_keys() if k.name in options}
        return d

    def write(self, path: str | os.PathLike[str]) -> None:
        """Saves the blob as TOML (CGS floats, theta in degrees), atomically
        (a temporary file, then a rename); :meth:`read` gives the same blob
        back, bit for bit."""
        _toml.write(path, self.to_dict())

    @classmethod
    def from_dict(cls, d: dict[str, Any], where: str = "") -> Blob:
        """A blob from nested dicts as :meth:`to_dict` writes them.

        Parameters
        ----------
        d : dict
            Tables blob, electrons, and optionally targets and options.
        where : str
            Prefixes the names in errors (e.g. a file's path).

        Returns
        -------
        Blob

        Raises
        ------
        ValueError
            Read strictly: an unknown or missing table or key, or a value of
            the wrong type, is named.
        """
        w = f"{where}: " if where else ""
        _toml.check_keys(d, _schema.MODEL_TABLES, f"{w}[top level]")
        # each table is checked to be one before it is read (a number or a list there is a ValueError)
        blob_t = _toml.require(d, "blob", f"{w}[top level]")
        opts = d.get("options", {})
        _toml.check_keys(opts, option_keys(), f"{w}options")
        _toml.check_keys(blob_t, _schema.names(_schema.BLOB), f"{w}blob")
        blob_t, opts = dict(blob_t), dict(opts)
        attrs: dict[str, dict] = {}
        for key in ("radius", "b", "z"):
            _toml.require(blob_t, key, f"{w}blob")
        if not ({"delta", "gamma_bulk"} & set(blob_t)):
            raise ValueError(f"{w}blob.delta: missing (or gamma_bulk and theta)")
        own = {k: _entry(v, f"{w}blob.{k}", attrs, k) for k, v in blob_t.items()}
        electrons = _electrons_from(_toml.require(d, "electrons", f"{w}[top level]"), f"{w}electrons", attrs)
        legacy: dict[str, bool] = {}
        if "protons" in d:
            protons_t = d["protons"]
            if isinstance(protons_t, dict) and "processes" in protons_t:
                protons_t = dict(protons_t)
                legacy = _legacy_proton_processes(protons_t.pop("processes"), f"{w}protons.processes")
            own["protons"] = _electrons_from(protons_t, f"{w}protons", attrs, _protons)
        targets = []
        targets_t = d.get("targets", {})
        if not isinstance(targets_t, dict):
            raise ValueError(f"{w}targets: must be a table of targets")
        for name, values in targets_t.items():
            if name not in _targets.KINDS:
                raise ValueError(f"{w}targets.{name}: unknown target{suggest(name, _targets.KINDS)} "
                                 f"(one of {', '.join(_targets.KINDS)})")
            kind = _targets.KINDS[name]
            _toml.check_keys(values, [s[0] for s in kind.spec] + list(kind.options), f"{w}targets.{name}")
            for k, arg in inspect.signature(kind.__init__).parameters.items():
                if k != "self" and arg.default is inspect.Parameter.empty:
                    _toml.require(values, k, f"{w}targets.{name}")
            vals = {k: v if k in kind.options else _entry(v, f"{w}targets.{name}.{k}", attrs, f"targets.{name}.{k}")
                    for k, v in values.items()}
            targets.append(_with_where(lambda: kind(**vals), f"{w}targets.{name}"))
        kwargs = options_from_dict(opts, w)
        kwargs.update({k: v for k, v in legacy.items() if k not in opts})  # the [options] table's first
        blob = _with_where(lambda: cls(electrons=electrons, targets=targets, **kwargs, **own), f"{w}blob")
        _apply_attributes(blob, attrs, w)
        return blob

    @classmethod
    def read(cls, path: str | os.PathLike[str]) -> Blob:
        """A blob from a TOML file written by :meth:`write`, read strictly
        (see :meth:`from_dict`; errors name the file)."""
        return cls.from_dict(_toml.read(path), where=str(path))

    def __repr__(self) -> str:
        return f"Blob({self.electrons.kind}, " + ", ".join(
            f"{q}={p.value:.4g}" for q, p in ((q, self.parameters[q]) for q in self.parameters)) + ")"


def option_keys() -> tuple[str, ...]:
    """The keys of an [options] table: the processes' switches and the blob's own."""
    return _schema.names(_schema.option_keys())


def options_from_dict(opts: Mapping[str, Any], w: str = "") -> dict[str, Any]:
    """The Blob keywords of an [options] table.

    Parameters
    ----------
    opts : mapping
        The table: the processes' switches (tesmir_sed.processes.SWITCHES),
        accuracy, cosmology and constraints, each optional.
    w : str
        Prefixes the names in errors (e.g. ``"file: "``).

    Returns
    -------
    dict
        Keywords for :class:`Blob`, defaults filled in.

    Raises
    ------
    ValueError
        An unknown key or a value of the wrong type, named.
    """
    opts = dict(opts)
    _toml.check_keys(opts, option_keys(), f"{w}options")
    kwargs: dict[str, Any] = {name: s.from_file(opts[name], f"{w}options.{name}") if name in opts else s.default
                              for name, s in SWITCHES.items()}
    kwargs.update(accuracy=_toml.number(opts.get("accuracy", 1.0), f"{w}options.accuracy"),
                  cosmology=_cosmology.from_toml(opts.get("cosmology", "Planck18"), f"{w}options.cosmology"))
    if "constraints" in opts:
        kwargs["constraints"] = _toml.string_list(opts["constraints"], f"{w}options.constraints")
    return kwargs


def _legacy_proton_processes(value: Any, where: str) -> dict[str, bool]:
    """The switches of the hadronic processes from the list a [protons] table
    held before each process had its own: those listed on, the others off."""
    listed = _toml.string_list(value, where)
    for name in listed:
        if name not in LEGACY_PROTON_PROCESSES:
            raise ValueError(f"{where}: unknown hadronic process {name!r}{suggest(name, LEGACY_PROTON_PROCESSES)} "
                             f"(one of {', '.join(LEGACY_PROTON_PROCESSES)})")
    return {switch: name in listed for name, switch in LEGACY_PROTON_PROCESSES.items()}


def _entries(params) -> dict:
    out = {}
    for k, p in params.items():
        if p.frozen and p.tie is None and tuple(p.bounds) == p.declared_bounds:
            out[k] = p.value
        else:
            e = {"value": p.value, "free": not p.frozen}
            if tuple(p.bounds) != p.declared_bounds:
                e.update(min=p.bounds[0], max=p.bounds[1])
            if p.tie is not None:
                e["tie"] = p.tie
            out[k] = e
    return out


def _entry(v, where, attrs, key):
    """The value of a parameter entry (a number, or a table with value, min,
    max, free, tie); the other attributes are kept in `attrs` under `key`."""
    if isinstance(v, dict):
        _toml.check_keys(v, _schema.names(_schema.ENTRY), where)
        a = {}
        if "min" in v or "max" in v:
            if not ("min" in v and "max" in v):
                raise ValueError(f"{where}: give both min and max")
            a["bounds"] = (_toml.number(v["min"], f"{where}.min"), _toml.number(v["max"], f"{where}.max"))
        if "free" in v:
            a["free"] = _toml.boolean(v["free"], f"{where}.free")
        if "tie" in v:
            a["tie"] = _toml.string(v["tie"], f"{where}.tie")
        if "value" not in v:
            raise ValueError(f"{where}.value: missing")
        attrs[key] = a
        return _toml.number(v["value"], f"{where}.value")
    return _toml.number(v, where)


def _electrons_from(t, where, attrs, species=_electrons):
    """A particle spectrum from its table; `species` is the module of its kinds
    (tesmir_sed.model.electrons, or .protons: no tabulated kind, and the
    pp target density and the processes as well)."""
    if not isinstance(t, dict):
        raise ValueError(f"{where}: must be a table, got {type(t).__name__}")
    t = dict(t)
    kind = _toml.string(_toml.require(t, "kind", where), f"{where}.kind")
    norm = _toml.string(_toml.require(t, "norm", where), f"{where}.norm")
    if norm not in species.NORMS:
        raise ValueError(f"{where}.norm: unknown normalisation {norm!r}{suggest(norm, species.NORMS)} "
                         f"(one of {', '.join(species.NORMS)})")
    if species is _protons:
        if kind not in _protons.KINDS:
            raise ValueError(f"{where}.kind: unknown proton spectrum {kind!r}{suggest(kind, _protons.KINDS)} "
                             f"(one of {', '.join(_protons.KINDS)})")
        cls = _protons.KINDS[kind]
        allowed = ["kind", "norm", norm, "gamma_min", "gamma_max", "n_target"] + [
            s[0] for s in cls.shape_parameters]
        _toml.check_keys(t, allowed, where)
        vals = {k: _entry(v, f"{where}.{k}", attrs, f"protons.{k}") for k, v in t.items()
                if k not in ("kind", "norm")}
        if norm not in vals:
            raise ValueError(f"{where}.{norm}: missing (the normalisation's value)")
        return _with_where(lambda: cls(norm, vals.pop(norm), **vals), where)
    if kind == "tabulated":
        _toml.check_keys(t, ("kind", "norm", norm, "gamma_min", "gamma_max", "gamma", "n"), where)
        value = _entry(_toml.require(t, norm, where), f"{where}.{norm}", attrs, f"electrons.{norm}")
        # the range may be narrower than the table's: it cuts the table
        ends = {k: _entry(t[k], f"{where}.{k}", attrs, f"electrons.{k}") for k in ("gamma_min", "gamma_max")
                if k in t}
        return _with_where(lambda: _electrons.Tabulated(_toml.require(t, "gamma", where),
                                                        _toml.require(t, "n", where), norm, value, **ends), where)
    if kind not in _electrons.KINDS:
        raise ValueError(f"{where}.kind: unknown electron spectrum {kind!r}{suggest(kind, _electrons.KINDS)} "
                         f"(one of {', '.join(_electrons.KINDS)}, tabulated)")
    cls = _electrons.KINDS[kind]
    allowed = ["kind", "norm", norm, "gamma_min", "gamma_max"] + [s[0] for s in cls.shape_parameters]
    _toml.check_keys(t, allowed, where)
    vals = {k: _entry(v, f"{where}.{k}", attrs, f"electrons.{k}") for k, v in t.items() if k not in ("kind", "norm")}
    if norm not in vals:
        raise ValueError(f"{where}.{norm}: missing (the normalisation's value)")
    return _with_where(lambda: cls(norm, vals.pop(norm), **vals), where)


def _apply_attributes(blob, attrs, w):
    """Fit bounds, free flags and ties read from a file; errors name the file."""
    params = blob.parameters
    where = w.removesuffix(": ")
    for key, a in attrs.items():
        p = params.resolve(key if "." in key else f"blob.{key}")
        if "bounds" in a:
            _with_where(lambda: p.set_bounds(*a["bounds"]), where)
        if "free" in a:
            p.frozen = not a["free"]
    for key, a in attrs.items():
        if "tie" in a:
            p = params.resolve(key if "." in key else f"blob.{key}")
            _with_where(lambda: blob.tie(p.qualified_name, a["tie"]), where)


def _with_where(make, where):
    try:
        return make()
    except ValueError as e:
        raise ValueError(f"{where}: {e}" if where else str(e)) from None
