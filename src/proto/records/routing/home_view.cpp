/*
 * Instantiates serialisation for the two enums that the header declares extern.
 */
#include "src/proto/records/routing/home_view.hpp"

CV_SERDE_INSTANTIATE(proto::HomeView)
CV_SERDE_INSTANTIATE(proto::RotaryMode)
