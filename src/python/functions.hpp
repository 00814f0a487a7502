// The module's function table, in registration order (also that of __all__).
#pragma once

#include "python/pyref.hpp"

namespace tesmir::py {

extern PyMethodDef kFunctionTable[];  // terminated by an entry with a null name

}  // namespace tesmir::py
