/*
 * Invokes the serde instantiation macro for ConsoleParts and SceneScope.
 */
#include "src/proto/scene.hpp"

CV_SERDE_INSTANTIATE(proto::ConsoleParts)
CV_SERDE_INSTANTIATE(proto::SceneScope)
