#pragma once
// The stock channel-strip processing: parameter records and their repair, and the filter,
// dynamics and saturation coefficient design.

#include "strip-dsp/src/air.hpp"
#include "strip-dsp/src/analog.hpp"
#include "strip-dsp/src/comp.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/gate.hpp"
#include "strip-dsp/src/params.hpp"
#include "strip-dsp/src/run.hpp"
#include "strip-dsp/src/sat.hpp"
#include "strip-dsp/src/svf.hpp"
