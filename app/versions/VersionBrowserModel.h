#pragma once

#include <QObject>

namespace ferrowyn {

// The model of the versions mode; the versions code gives it its state.
class VersionBrowserModel : public QObject {
    Q_OBJECT
public:
    explicit VersionBrowserModel(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace ferrowyn
