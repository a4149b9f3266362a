/*
 * Holds the one compiled copy of the meter frame's reading and writing code, which files including
 * the header link to.
 */
#include "src/proto/wire/meters.hpp"

CV_SERDE_INSTANTIATE(proto::Meters)
