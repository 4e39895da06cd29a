#pragma once

#include <QIcon>

namespace ferrowyn {

// The application's icon: the installed theme icon "ferrowyn" when there is one, else the same
// drawing made here at the common sizes.
QIcon applicationIcon();

} // namespace ferrowyn
