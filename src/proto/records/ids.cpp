#include "src/proto/records/ids.hpp"
