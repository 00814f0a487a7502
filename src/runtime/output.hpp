// Writing to the process's own standard streams, bypassing Python's.
#pragma once

#include <string>
#include <string_view>

namespace tesmir {

// Writes text to file descriptor fd in as few write calls as the OS allows
// (one, for a line of ordinary length), so lines of different threads do not
// mix.  Errors are ignored: there is nowhere left to report them.
void write_fd(int fd, std::string_view text);

// x in plain positional notation with the fewest digits that read back to
// the same double (10.0 -> "10", 1e-7 -> "0.0000001"); "NaN", "inf", "-inf".
std::string plain_decimal(double x);

}  // namespace tesmir
