// The build session an operation of the agent runs for: the record the agent's build
// operations hand to the view database layer.
#pragma once

#include <stdint.h>

typedef struct view_build_rec {
    uint32_t session;  // build-session identifier, 0 for none
    uint32_t flags;    // bit 0: the kind given to derived objects
} view_build_rec;
