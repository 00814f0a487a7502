"""A small typed script over the public API; mypy checks it against tesmir.pyi."""
import tesmir

g: float = tesmir.gofb(0.5)
speeds: list[float] = tesmir.bofg([1.5, 2.0])
grid = [10.0 * 1.5**k for k in range(20)]
density = [x**-2.0 for x in grid]
j_nu, a_nu = tesmir.syn_emissivity_full([1e9, 1e10], grid, density, 0.1, True)
intensity: list[float] = tesmir.rad_trans_blob(1e16, j_nu, a_nu)
step: list[float] = tesmir.fp_findif_difu(1.0, grid, density, grid, grid, density, 10.0, 1.0)
step = tesmir.fp_findif_difu(1.0, grid, density, grid, grid, density, 10.0, 1.0, check_params=False)
losses: list[float] = tesmir.rad_cool_pwl(grid, [1e9, 1e10], intensity, True)
c: float = tesmir.get_c()
