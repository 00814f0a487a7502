"""Calls that the stub must refuse."""
import tesmir

wrong_scalar: list[float] = tesmir.gofb(0.5)
wrong_flag = tesmir.rad_cool_mono([1.0], 1e10, 1.0, "yes")
missing = tesmir.rad_trans_slab(1.0, [1.0])
