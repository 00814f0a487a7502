#include "sed/driver.hpp"

namespace tesmir::sed {

std::mutex& pool_lock() {
    static std::mutex m;
    return m;
}

}  // namespace tesmir::sed
