#include "app/model/ObjectKey.h"

namespace ferrowyn {

std::string lastKeyComponent(std::string_view key) {
    const std::size_t end = key.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    const std::size_t slash = key.rfind('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return std::string(key.substr(start, end + 1 - start));
}

} // namespace ferrowyn
