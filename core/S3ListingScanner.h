#pragma once

#include "core/S3XmlCodec.h"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowyn::core {

// Reads a ListObjects or ListObjectsV2 page in one pass over the body, without building a tree: the
// listing is the hot path of every folder shown. It reads the forms servers send (declarations,
// comments, attributes, entity and character references, CDATA, unknown elements) and gives up, with
// nullopt, on anything else, a malformed body or a value it cannot read included: the caller then
// reads the body with the tree-building parser, which reads the rare forms and words every error. What
// it returns equals what that parser returns for the same body.
std::optional<ListObjectsPage> scanListing(std::string_view body, std::string_view operation, bool version2);

// The tree-building reader of the same pages (S3XmlCodec.cpp); tests compare the two.
ListObjectsPage parseListingTree(std::string_view body, std::string_view operation, bool version2);

// What both readers do last: a truncated ListObjects page without a NextMarker goes on after its
// greatest key or prefix.
void completeListingPage(ListObjectsPage& page, std::optional<std::string> nextMarker, bool version2);

} // namespace ferrowyn::core
