/*
 * Instantiates the serde code that the header declares for MenuItem.
 */
#include "src/proto/records/strip/menu.hpp"

CV_SERDE_INSTANTIATE(proto::MenuItem)
