#include "app/cache/ObjectRepository.h"

#include "app/cache/CacheDatabase.h"

namespace ferrowyn {

ObjectRepository::ObjectRepository(std::shared_ptr<CacheDatabase> database)
    : database_(std::move(database)) {}

ObjectRepository::~ObjectRepository() = default;

} // namespace ferrowyn
