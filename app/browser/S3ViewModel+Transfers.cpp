// The least of uploads and versions that the browser needs until they are built. The recovery of
// interrupted moves lives with the moves (S3ViewModel+Move.cpp).
#include "app/browser/S3ViewModel.h"
