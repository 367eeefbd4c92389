// The trace class of the view database layer: every operation of the layer traces its entry
// and exit as Skiff_Trace(Skiff_Trace::SKIFF_DB, SKF_DB_TRACE_CLASS, __func__), so its lines
// read "::TRACE::SKIFF_DB::ostra::<function>::".
#pragma once

#include "skfdb/skiff_trace.h"

#define SKF_DB_TRACE_CLASS "ostra"
