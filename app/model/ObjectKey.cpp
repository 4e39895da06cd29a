#include "app/model/ObjectKey.h"

namespace ferrowyn {

std::string_view lastKeyComponentView(std::string_view key) {
    const std::size_t end = key.find_last_not_of('/');
    if (end == std::string_view::npos)
        return {};
    const std::size_t slash = key.rfind('/', end);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    return key.substr(start, end + 1 - start);
}

std::string lastKeyComponent(std::string_view key) {
    return std::string(lastKeyComponentView(key));
}

} // namespace ferrowyn
