#include "src/proto/ids.hpp"
