#include "ThreadsAtExit.h"

namespace ferrowyn::test {

void joinOwnThreads() {}

} // namespace ferrowyn::test
