/*
 * Instantiates the serde code for the three records its header declares.
 */
#include "src/proto/records/sessions/strip_file.hpp"

CV_SERDE_INSTANTIATE(proto::SendStripFile)
CV_SERDE_INSTANTIATE(proto::StripFile)
CV_SERDE_INSTANTIATE(proto::StripParts)
