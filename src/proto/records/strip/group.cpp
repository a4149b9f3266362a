/*
 * Instantiates the serde code that the header declares extern.
 */
#include "src/proto/records/strip/group.hpp"

CV_SERDE_INSTANTIATE(proto::AutomixGroup)
CV_SERDE_INSTANTIATE(proto::Automix)
CV_SERDE_INSTANTIATE(proto::Group)
CV_SERDE_INSTANTIATE(std::vector<proto::AutomixGroup>)
