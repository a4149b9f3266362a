#pragma once
// The serialisation layer: declare a type once (declare.hpp), then read and write it in
// both notations (api.hpp).

#include "src/serde/api.hpp"
#include "src/serde/codec.hpp"
#include "src/serde/declare.hpp"
#include "src/serde/reader.hpp"
#include "src/serde/writer.hpp"
