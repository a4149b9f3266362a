/*
 * Instantiates the serde code that the header declares extern for these records.
 */
#include "src/proto/records/strip/budget.hpp"

CV_SERDE_INSTANTIATE(proto::BudgetMs)
CV_SERDE_INSTANTIATE(proto::DelayGroup)
CV_SERDE_INSTANTIATE(std::vector<proto::DelayGroup>)
CV_SERDE_INSTANTIATE(proto::Late)
CV_SERDE_INSTANTIATE(proto::Headroom)
