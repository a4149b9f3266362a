/*
 * Invokes the serde instantiation macro for Template and Templates.
 */
#include "src/proto/template.hpp"

CV_SERDE_INSTANTIATE(proto::Template)
CV_SERDE_INSTANTIATE(proto::Templates)
