#include "app/versions/VersionBrowserModel.h"
