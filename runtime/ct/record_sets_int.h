// The set work that a field write needs: a connected member whose sort field changed is
// disconnected from its set and connected again, which places it by its new value.
//
// Contract: both calls work on the set (task set index) through the set's current owner and
// current member, exactly as the set layer's disconnect and connect do: the disconnect
// takes the current member out and makes it the current record; the connect puts the
// current record into the current owner's chain (set_int.h: set_discon, set_connect).
#pragma once

// Disconnects the set's current member: 0, 1 when it had no successor, or a failure.
int r_set_discon(int set_index);
// Connects the current record to the set's current owner: 0 or a failure.
int r_set_connect(int set_index);
