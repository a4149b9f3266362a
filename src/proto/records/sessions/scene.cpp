/*
 * Holds the serde instantiations for the scene scope and its console parts.
 */
#include "src/proto/records/sessions/scene.hpp"

CV_SERDE_INSTANTIATE(proto::ConsoleParts)
CV_SERDE_INSTANTIATE(proto::SceneScope)
