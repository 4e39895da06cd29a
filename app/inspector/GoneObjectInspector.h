#pragma once

#include "app/inspector/InspectorBlocks.h"
#include "app/model/S3ObjectSummary.h"

namespace ferrowyn {

// An object the inspector showed until the server answered that it no longer holds it: its name and
// that it is gone, with nothing to act on.
class GoneObjectInspector : public InspectorPage {
    Q_OBJECT
public:
    static constexpr const char* goneText = "This file is no longer on the server";

    explicit GoneObjectInspector(const S3ObjectSummary& object, QWidget* parent = nullptr);
};

} // namespace ferrowyn
